// A one-line terminal progress bar: a template of placeholders, progress characters, and a steady
// tick that redraws it from a ticker thread while the caller's thread is busy or waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillrake::core {

class ProgressBar {
 public:
  struct Options {
    int fd = 2;
    // Nothing at all is drawn when false (the stream is not a terminal).
    bool visible = false;
    // Colours of the template's styles are written only when true.
    bool styled = false;
    // Columns to fill; read from the terminal (else 80) when absent.
    std::optional<unsigned> width;
  };

  // Visible when standard error is a terminal; `styled` as the caller decides.
  static Options stderr_options(bool styled);

  ProgressBar(std::uint64_t length, Options options);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Placeholders: {spinner} {elapsed_precise} {elapsed} {wide_bar} {bar} {pos} {len} {percent}
  // {msg}, each with an optional style such as ":.green" or ":.cyan/blue" (the part after the slash
  // colours the unfilled rest of a bar). Returns false and keeps the current template when the text
  // does not parse.
  bool set_template(std::string_view text);
  // Filled, head and empty characters, in that order (at least two code points).
  bool set_progress_chars(std::string_view chars);
  // Escaped for the terminal when drawn.
  void set_message(std::string message);
  void inc(std::uint64_t delta = 1);
  std::uint64_t position() const;
  // Starts the ticker thread, which redraws every `interval`.
  void enable_steady_tick(std::chrono::milliseconds interval);
  // Clears the bar's line, runs `fn` (which may write whole lines to the same stream, such as log
  // events) and draws the bar again below them; the ticker waits meanwhile.
  void suspend(const std::function<void()>& fn);
  // Stops the ticker and removes the bar's line from the terminal.
  void finish_and_clear();

  // The line as it would be drawn; exposed for tests.
  std::string render(std::chrono::steady_clock::duration elapsed, unsigned width) const;

  struct Segment {
    std::string literal;
    std::string key;  // empty for a literal
    std::string color;
    std::string alt_color;
  };

 private:
  std::string render_locked(std::chrono::steady_clock::duration elapsed, unsigned width) const;
  void draw_locked();
  void stop_ticker();
  unsigned columns() const;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread ticker_;
  bool stopping_ = false;
  bool drawn_ = false;
  bool finished_ = false;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
  std::uint64_t tick_ = 0;
  Options options_;
  std::vector<Segment> segments_;
  std::vector<std::string> progress_chars_;
  std::string message_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace quillrake::core
