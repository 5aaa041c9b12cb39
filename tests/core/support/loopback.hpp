// Clients that may talk plain HTTP to a ScriptedServer on 127.0.0.1, and the waiting that tests of
// concurrency limits need around the server's threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <utility>

#include "core/async/async.hpp"
#include "core/http/client.hpp"
#include "core/http/metadata.hpp"
#include "core/support/scripted_server.hpp"

namespace quillrake::testing {

inline core::ClientOptions loopback_options(std::chrono::milliseconds timeout = kFaultOnlyTimeout) {
  core::ClientOptions options;
  options.timeout = timeout;
  options.allow_loopback_http = true;
  return options;
}

inline core::MetadataClient loopback_metadata(core::RedirectPolicy policy = core::RedirectPolicy::None,
                                              std::chrono::milliseconds timeout = kFaultOnlyTimeout) {
  return core::new_metadata_client(core::build_client(policy, loopback_options(timeout)));
}

// A fixture for tests that talk to 127.0.0.1 directly, whatever proxy the environment names.
class WithoutProxies : public ::testing::Test {
 protected:
  ScopedEnv env_ = ScopedEnv::without_proxies();
};

// Polls until `done` holds (the server runs on its own threads); false after a minute, which only a
// fault reaches: a busy machine makes the wait longer, never the answer different.
inline core::async::Task<bool> eventually(std::function<bool()> done) {
  const auto deadline = core::async::Clock::now() + std::chrono::seconds(60);
  while (core::async::Clock::now() < deadline) {
    if (done()) co_return true;
    co_await core::async::sleep_for(std::chrono::milliseconds(1));
  }
  co_return done();
}

// Runs `work` while `server` holds its answers (call server.hold() first): waits until exactly `held`
// requests wait at the gate, long enough again that one more would have arrived, checks `at_peak`, then
// lets every answer through and returns what `work` ends with.
template <class T>
core::async::Task<T> with_answers_held(core::async::Task<T> work, ScriptedServer* server, std::size_t held,
                                       std::function<void()> at_peak = {}) {
  core::async::TaskSet<T> set;
  set.add(std::move(work));
  bool reached = co_await eventually([&] { return server->held() == held; });
  EXPECT_TRUE(reached) << server->held() << " held, not " << held;
  co_await core::async::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server->held(), held);
  if (at_peak) at_peak();
  server->release_all();
  auto result = co_await set.next();
  co_return std::move(*result);
}

}  // namespace quillrake::testing
