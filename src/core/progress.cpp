/*
 * Draws a one-line progress bar on a file descriptor by rendering its template segments into a
 * string and rewriting the terminal line after a carriage return and an erase-line sequence. Every
 * public call that changes state takes mutex_ and then redraws through draw_locked, which does
 * nothing while the bar is invisible or finished. The ticker thread shares the same mutex and
 * condition variable: it bumps tick_ and redraws until stop_ticker sets stopping_. render_locked
 * lays out every fixed-width placeholder first and gives the rest of the width to the wide bar.
 * finish_and_clear and the destructor both stop and join the ticker before the bar goes away.
 */
#include "core/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdio>

#include "core/file_handle.hpp"
#include "core/text.hpp"

namespace quillrake::core {

namespace {

// The only placeholder names set_template accepts, besides "msg", which is checked separately.
constexpr std::array<std::string_view, 8> kKeys = {
    "spinner", "elapsed_precise", "elapsed", "wide_bar", "bar", "pos", "len", "percent"};
// The spinner cycles through the first eight entries by tick_. The last entry, a blank, is shown
// only once the bar is finished.
constexpr std::array<std::string_view, 9> kSpinner = {"⠁", "⠂", "⠄", "⡀", "⢀", "⠠", "⠐", "⠈", " "};

// The position in this list gives the ANSI foreground code 30 plus the index, so "red" yields
// "\x1b[31m". An unknown name yields nothing, and set_template then refuses the whole template.
std::optional<std::string> color_code(std::string_view name) {
  static constexpr std::array<std::string_view, 8> names = {"black", "red",     "green", "yellow",
                                                            "blue",  "magenta", "cyan",  "white"};
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return "\x1b[3" + std::to_string(i) + "m";
  return std::nullopt;
}

// Splits the text into pieces whose lengths come from decode_utf8, starting each one at one byte,
// so the loop always moves forward.
std::vector<std::string> code_points(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    (void)decode_utf8(text, i, len);
    out.emplace_back(text.substr(i, len));
    i += len;
  }
  return out;
}

// Counts one terminal column per code point. The width arithmetic in render_locked depends on this
// count.
std::size_t columns_of(std::string_view text) {
  return code_points(text).size();
}

// Pads to at least two digits. Larger values are not capped, so 100 hours prints as "100".
std::string two(std::uint64_t n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

// The same layout as the template "{wide_bar} {pos}/{len}". Each segment's literal is printed
// before its value.
std::vector<ProgressBar::Segment> default_template() {
  return {{"", "wide_bar", "", ""},
          {" ", "", "", ""},
          {"", "pos", "", ""},
          {"/", "", "", ""},
          {"", "len", "", ""}};
}

}  // namespace

ProgressBar::Options ProgressBar::stderr_options(bool styled) {
  // isatty returns 1 only for a terminal, so a redirected stderr draws nothing.
  return Options{.fd = STDERR_FILENO, .visible = ::isatty(STDERR_FILENO) == 1, .styled = styled, .width = {}};
}

ProgressBar::ProgressBar(std::uint64_t length, Options options)
    : length_(length),
      options_(options),
      segments_(default_template()),
      progress_chars_{"█", "░"},
      start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
  stop_ticker();
}

// Parses into a local vector and swaps it in under the lock only on success, so a bad template
// leaves the current one in use. Text before each placeholder becomes that segment's literal, and
// trailing text becomes a segment with no key. For example, "{msg:.cyan/blue}" gives the key
// "msg", the colour "\x1b[36m" and the alternate colour "\x1b[34m".
bool ProgressBar::set_template(std::string_view text) {
  std::vector<Segment> parsed;
  std::string literal;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '{') {
      literal += text[i++];
      continue;
    }
    std::size_t close = text.find('}', i);
    if (close == std::string_view::npos) return false;
    std::string_view placeholder = text.substr(i + 1, close - i - 1);
    Segment seg;
    seg.literal = std::move(literal);
    literal.clear();
    std::string_view key = placeholder.substr(0, placeholder.find(':'));
    bool known = key == "msg";
    for (auto k : kKeys) known = known || k == key;
    if (!known) return false;
    seg.key = std::string(key);
    if (auto colon = placeholder.find(':'); colon != std::string_view::npos) {
      std::string_view style = placeholder.substr(colon + 1);
      if (!style.starts_with('.')) return false;
      style.remove_prefix(1);
      std::string_view fg = style.substr(0, style.find('/'));
      auto code = color_code(fg);
      if (!code) return false;
      seg.color = *code;
      if (auto slash = style.find('/'); slash != std::string_view::npos) {
        auto alt = color_code(style.substr(slash + 1));
        if (!alt) return false;
        seg.alt_color = *alt;
      }
    }
    parsed.push_back(std::move(seg));
    i = close + 1;
  }
  if (!literal.empty()) parsed.push_back({std::move(literal), "", "", ""});
  std::lock_guard lock(mutex_);
  segments_ = std::move(parsed);
  return true;
}

bool ProgressBar::set_progress_chars(std::string_view chars) {
  auto cps = code_points(chars);
  // The first code point is the filled cell and the last is the empty cell. A middle head cell is
  // drawn only when there are three or more code points.
  if (cps.size() < 2) return false;
  std::lock_guard lock(mutex_);
  progress_chars_ = std::move(cps);
  return true;
}

void ProgressBar::set_message(std::string message) {
  std::lock_guard lock(mutex_);
  message_ = std::move(message);
  draw_locked();
}

void ProgressBar::inc(std::uint64_t delta) {
  std::lock_guard lock(mutex_);
  // Clamped so that pos never shows more than len.
  position_ = std::min(length_, position_ + delta);
  draw_locked();
}

std::uint64_t ProgressBar::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

void ProgressBar::enable_steady_tick(std::chrono::milliseconds interval) {
  std::lock_guard lock(mutex_);
  // No ticker starts when nothing is drawn, when one is already running, or after finishing.
  if (!options_.visible || ticker_.joinable() || finished_) return;
  ticker_ = std::thread([this, interval] {
    std::unique_lock lock(mutex_);
    // The loop draws immediately and then sleeps. wait_for releases the mutex while it waits, so
    // other calls can run in between, and notify_all from stop_ticker cuts the wait short.
    while (!stopping_) {
      ++tick_;
      draw_locked();
      wake_.wait_for(lock, interval, [this] { return stopping_; });
    }
  });
}

void ProgressBar::stop_ticker() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the ticker's predicate sees it. The notify and join happen after the
    // lock is released, because the ticker needs the mutex to wake up and exit.
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void ProgressBar::finish_and_clear() {
  stop_ticker();
  std::lock_guard lock(mutex_);
  if (finished_) return;
  finished_ = true;
  // The line is erased only if a draw ever succeeded, so a bar that never appeared leaves the
  // stream untouched.
  if (drawn_) (void)write_all(options_.fd, "\r\x1b[2K");
}

void ProgressBar::suspend(const std::function<void()>& fn) {
  // The mutex is held while fn runs, which is what keeps the ticker from drawing over its output.
  // fn must therefore not call set_message, inc or any other method that takes mutex_.
  std::lock_guard lock(mutex_);
  if (drawn_ && !finished_) (void)write_all(options_.fd, "\r\x1b[2K");
  fn();
  draw_locked();
}

unsigned ProgressBar::columns() const {
  if (options_.width) return *options_.width;
  winsize ws{};
  // TIOCGWINSZ reports the terminal's size. The code falls back to 80 columns when the fd is not a
  // terminal or reports zero columns.
  if (::ioctl(options_.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void ProgressBar::draw_locked() {
  if (!options_.visible || finished_) return;
  std::string line = render_locked(std::chrono::steady_clock::now() - start_, columns());
  // A failed write (standard error closed) only costs the bar; the removals carry on.
  if (write_all(options_.fd, "\r\x1b[2K" + line)) drawn_ = true;
}

std::string ProgressBar::render(std::chrono::steady_clock::duration elapsed, unsigned width) const {
  std::lock_guard lock(mutex_);
  return render_locked(elapsed, width);
}

std::string ProgressBar::render_locked(std::chrono::steady_clock::duration elapsed, unsigned width) const {
  auto paint = [this](const std::string& text, const std::string& color) {
    if (!options_.styled || color.empty() || text.empty()) return text;
    return color + text + "\x1b[0m";
  };
  auto bar = [&](std::size_t cells, const Segment& seg) {
    // An empty length fills the whole bar. Otherwise, position 5 of 10 over 75 cells fills 37
    // cells.
    std::size_t filled = length_ == 0 ? cells : static_cast<std::size_t>(position_ * cells / length_);
    bool head = progress_chars_.size() > 2 && position_ > 0 && filled < cells;
    std::string done, rest;
    for (std::size_t i = 0; i < filled; ++i) done += progress_chars_.front();
    if (head) done += progress_chars_[1];
    for (std::size_t i = filled + (head ? 1 : 0); i < cells; ++i) rest += progress_chars_.back();
    return paint(done, seg.color) + paint(rest, seg.alt_color.empty() ? seg.color : seg.alt_color);
  };
  auto secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  // Every placeholder but the wide bar first, so the wide bar can take what is left of the line.
  std::vector<std::string> plain(segments_.size());
  std::size_t used = 0;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const Segment& seg = segments_[i];
    std::string value;
    if (seg.key == "spinner") {
      // Modulo seven leaves out the final blank entry while the bar is running.
      value = finished_ ? std::string(kSpinner.back()) : std::string(kSpinner[tick_ % (kSpinner.size() - 1)]);
    } else if (seg.key == "elapsed_precise") {
      // For example, 3725 seconds renders as "01:02:05".
      value = two(secs / 3600) + ":" + two(secs / 60 % 60) + ":" + two(secs % 60);
    } else if (seg.key == "elapsed") {
      value = std::to_string(secs) + "s";
    } else if (seg.key == "pos") {
      value = std::to_string(position_);
    } else if (seg.key == "len") {
      value = std::to_string(length_);
    } else if (seg.key == "percent") {
      // An empty length shows 100 percent, which avoids dividing by zero.
      value = std::to_string(length_ == 0 ? 100 : position_ * 100 / length_);
    } else if (seg.key == "msg") {
      value = escape_control(message_);
    } else if (seg.key == "bar") {
      value = std::string(40, ' ');
    }
    plain[i] = value;
    // The wide bar's own cells are not counted here. With the default template at position 5 of
    // 10, the literals " " and "/" plus "5" and "10" make used equal to 5.
    used += columns_of(seg.literal) + (seg.key == "wide_bar" ? 0 : columns_of(value));
  }
  // A line longer than the terminal wraps, and the next redraw could not clear it: the message
  // gives way first.
  bool has_wide = false;
  for (const auto& seg : segments_) has_wide = has_wide || seg.key == "wide_bar";
  // One extra column is reserved so that the wide bar keeps at least one cell when there is one.
  std::size_t needed = used + (has_wide ? 1 : 0);
  if (needed > width) {
    for (std::size_t i = 0; i < segments_.size(); ++i) {
      if (segments_[i].key != "msg") continue;
      auto cps = code_points(plain[i]);
      // Only the first {msg} segment is cut, by at most its own length. For example, with width
      // 20, used 25, a wide bar and a ten-code-point message, needed is 26, so six code points go
      // and used drops to 19.
      std::size_t cut = std::min(cps.size(), needed - width);
      cps.resize(cps.size() - cut);
      plain[i].clear();
      for (const auto& cp : cps) plain[i] += cp;
      used -= cut;
      break;
    }
  }
  // Whatever width is left goes to the wide bar, which is 75 cells in the default example at width
  // 80. A line that still overflows gets a single cell.
  std::size_t wide = used < width ? width - used : 1;
  std::string line;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const Segment& seg = segments_[i];
    line += seg.literal;
    if (seg.key == "wide_bar") {
      line += bar(wide, seg);
    } else if (seg.key == "bar") {
      line += bar(40, seg);
    } else {
      line += paint(plain[i], seg.color);
    }
  }
  return line;
}

}  // namespace quillrake::core
