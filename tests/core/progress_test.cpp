/*
 * Tests a terminal progress bar. It covers rendering a template to a given width, styling only on
 * request, escaping control bytes in the message and cutting an overlong message. A bad template
 * or bad progress chars must be refused while the current ones stay. Drawing goes to a file
 * descriptor: through a pipe the tests read back what the ticker thread, suspend and
 * finish_and_clear wrote, and check that a hidden bar writes nothing.
 */
#include "core/progress.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace qc = quillrake::core;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTemplate =
    "{spinner:.green} [{elapsed_precise}] [{wide_bar:.cyan/blue}] {pos}/{len} {msg}";

// By default there is no descriptor, output is hidden and unstyled, and the width is fixed at 60,
// so `render` can be tested without drawing.
qc::ProgressBar::Options plain(int fd = -1, bool visible = false, bool styled = false) {
  return {.fd = fd, .visible = visible, .styled = styled, .width = 60};
}

// Reads until end of file, so the write end must be closed first or the read blocks.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Reads until `redraws` carriage returns have come, or a minute has passed.
std::string read_redraws(int fd, long redraws) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::count(out.begin(), out.end(), '\r') < redraws && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Polling in 100 ms steps lets the loop recheck the deadline, and a read of zero or less stops
    // it.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

TEST(ProgressBar, RendersTemplateToTheGivenWidth) {
  qc::ProgressBar bar(4, plain());
  ASSERT_TRUE(bar.set_template(kTemplate));
  ASSERT_TRUE(bar.set_progress_chars("=>-"));
  bar.set_message("phase 2");
  // One of four done. At 3725 s, that is 1 h 2 min 5 s, shown as 01:02:05. Then 33 × 1/4 = 8.25
  // gives 8 '=' before the '>', and 24 '-' fill the rest.
  bar.inc(1);
  // 60 columns: the wide bar takes what the other parts leave.
  std::string line = bar.render(3725s, 60);
  // 27 columns of fixed text leave 33 for the bar; a quarter of them filled, then the head.
  EXPECT_EQ(line, "⠁ [01:02:05] [" + std::string(8, '=') + ">" + std::string(24, '-') + "] 1/4 phase 2");
  // At 4/4 all 33 columns are '=', with no head.
  bar.inc(3);
  EXPECT_EQ(bar.render(0s, 60), "⠁ [00:00:00] [" + std::string(33, '=') + "] 4/4 phase 2");
}

TEST(ProgressBar, StylesOnlyWhenAskedAndEscapesTheMessage) {
  qc::ProgressBar bar(2, plain(-1, false, true));
  ASSERT_TRUE(bar.set_template("{wide_bar:.cyan/blue} {msg}"));
  ASSERT_TRUE(bar.set_progress_chars("=>-"));
  bar.set_message("x\x1b[2J");
  bar.inc(1);
  EXPECT_EQ(bar.render(0s, 16), "\x1b[36m==>\x1b[0m\x1b[34m--\x1b[0m x\\u{1b}[2J");
}

TEST(ProgressBar, LongMessageIsCutToTheLine) {
  qc::ProgressBar bar(2, plain());
  ASSERT_TRUE(bar.set_template("[{wide_bar}] {pos}/{len} {msg}"));
  ASSERT_TRUE(bar.set_progress_chars("=>-"));
  bar.set_message("removed web/package.json:node_modules/ (1.00 MiB, total 3.00 MiB)");
  // "[-] 0/2 " uses 8 columns, so the bar gets a single column and the message is cut after 12,
  // making the line exactly 20.
  EXPECT_EQ(bar.render(0s, 20), "[-] 0/2 removed web/");
}

TEST(ProgressBar, BadTemplateKeepsTheCurrentOne) {
  // An unknown key, an unknown style, an unclosed brace, and a style without its dot are each
  // refused.
  qc::ProgressBar bar(2, plain());
  for (auto bad : {"{nope}", "{pos:.purple}", "{pos", "{pos:green}"})
    EXPECT_FALSE(bar.set_template(bad)) << bad;
  EXPECT_FALSE(bar.set_progress_chars("="));
  bar.inc(1);
  // The defaults are still in force: at width 10 the bar takes 6 columns, 3 of them filled for
  // 1/2.
  EXPECT_EQ(bar.render(0s, 10), "███░░░ 1/2");
}

TEST(ProgressBar, TicksOnItsOwnThreadAndClearsItsLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string early;
  {
    qc::ProgressBar bar(3, plain(fds[1], true));
    ASSERT_TRUE(bar.set_template("{spinner} {pos}/{len}"));
    // From here only the ticker draws, every 10 ms, until the test increments below.
    bar.enable_steady_tick(10ms);
    // Nothing but the ticker draws until it has drawn three times (however long a busy machine takes).
    early = read_redraws(fds[0], 3);
    bar.inc(1);
    bar.finish_and_clear();
  }
  ::close(fds[1]);
  std::string drawn = early + read_all(fds[0]);
  ::close(fds[0]);
  // Several redraws from the ticker alone, then the final clear.
  EXPECT_GE(std::count(drawn.begin(), drawn.end(), '\r'), 4);
  EXPECT_NE(drawn.find("1/3"), std::string::npos);
  // The last bytes written are a carriage return and the erase-line sequence, leaving no bar
  // behind.
  EXPECT_TRUE(drawn.ends_with("\r\x1b[2K"));
}

TEST(ProgressBar, SuspendPutsOtherLinesAboveTheBar) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    qc::ProgressBar bar(2, plain(fds[1], true));
    ASSERT_TRUE(bar.set_template("{pos}/{len}"));
    bar.inc(1);
    bar.suspend([&] { ASSERT_EQ(::write(fds[1], "warning\n", 8), 8); });
    bar.finish_and_clear();
  }
  ::close(fds[1]);
  // Each draw is "\r" and an erase-line before the text. Suspend clears the bar, runs the
  // callback, then redraws "1/2" below the warning, and finish clears the line once more.
  EXPECT_EQ(read_all(fds[0]), "\r\x1b[2K1/2\r\x1b[2Kwarning\n\r\x1b[2K1/2\r\x1b[2K");
  ::close(fds[0]);
}

TEST(ProgressBar, HiddenBarWritesNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    // Not visible: neither the ticker, the message, the increment nor the finish writes anything.
    qc::ProgressBar bar(1, plain(fds[1], false));
    bar.enable_steady_tick(1ms);
    bar.set_message("m");
    bar.inc(1);
    bar.finish_and_clear();
  }
  ::close(fds[1]);
  EXPECT_EQ(read_all(fds[0]), "");
  ::close(fds[0]);
}
