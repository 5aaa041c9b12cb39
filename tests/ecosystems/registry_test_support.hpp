// What the tests of the registry clients share beyond the loopback helpers: a server of fixed
// documents on 127.0.0.1, a recorder of the clients' log events, and the checks every client must
// pass (names refused before a request, answers that fail alone, the limit of requests in flight).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/async.hpp"
#include "core/log.hpp"
#include "core/support/loopback.hpp"
#include "core/support/scripted_server.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"

namespace quillrake::test {

// The vocabulary the registry clients' tests (`using namespace quillrake::test;`) are written in.
namespace qc = quillrake::core;
namespace qe = quillrake::ecosystems;
namespace async = quillrake::core::async;
using core::TargetLevel;
using ecosystems::DependencyDeclaration;
using ecosystems::VersionLookup;
using namespace quillrake::testing;

// A declaration of a registry package, as an adapter reports one.
inline DependencyDeclaration declared(std::string name, std::string current,
                                      core::DependencySection section) {
  return {.name = std::move(name),
          .current = std::move(current),
          .path_version = std::nullopt,
          .section = section};
}

// A server whose answers are given per request target; anything else is 404. Clients are pointed at
// base(), the server's URL for `base_path`.
class DocumentServer {
 public:
  explicit DocumentServer(std::map<std::string, testing::ScriptedReply> documents, std::string base_path = "")
      : documents_(std::move(documents)),
        base_path_(std::move(base_path)),
        server_([this](const testing::ScriptedRequest& r) { return answer(r); }) {}

  std::string base() const { return server_.url(base_path_); }
  testing::ScriptedServer& server() { return server_; }

 private:
  testing::ScriptedReply answer(const testing::ScriptedRequest& request) const {
    auto it = documents_.find(request.target);
    if (it == documents_.end()) return testing::ScriptedReply::status_only(404);
    return it->second;
  }
  const std::map<std::string, testing::ScriptedReply> documents_;
  const std::string base_path_;
  testing::ScriptedServer server_;  // last: its threads read the members above
};

struct LogEvent {
  core::log::Level level;
  std::string target;
  std::string message;
  std::map<std::string, std::string> fields;
};

// Records the log events emitted while it lives (or until stop()), fields by name.
class EventRecorder {
 public:
  EventRecorder() {
    {
      std::lock_guard lock(mutex());
      store().clear();
    }
    core::log::set_capture(&record);
  }
  ~EventRecorder() { stop(); }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  void stop() { core::log::set_capture(nullptr); }
  // Call after stop(): nothing else appends then.
  const std::vector<LogEvent>& events() const { return store(); }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<LogEvent>& store() {
    static std::vector<LogEvent> events;
    return events;
  }
  static void record(core::log::Level level, std::string_view target, std::string_view message,
                     std::initializer_list<core::log::Field> fields) {
    LogEvent e{level, std::string(target), std::string(message), {}};
    for (const auto& f : fields) e.fields[std::string(f.name)] = f.value;
    std::lock_guard lock(mutex());
    store().push_back(std::move(e));
  }
};

// A lookup refused before any request, its name being none the registry could serve: a Failure
// "invalid {kind}: {name quoted} ({rule}); preserved", with exactly `display`.
template <class Result>
void expect_refused(const Result& result, const std::string& name, const std::string& display) {
  ASSERT_FALSE(result) << name;
  EXPECT_EQ(result.error().kind(), core::CoreError::Kind::Failure) << name;
  EXPECT_EQ(result.error().display(), display) << name;
}

// An answer that does not decode: the package it is for, its body, and how the failure's detail begins.
struct UndecodableAnswer {
  std::string package;
  std::string body;
  std::string detail;
};

// The first results, one per answer, must each fail for that answer alone, saying more than the prefix.
template <class Result>
void expect_undecodable(const std::vector<Result>& results, const std::vector<UndecodableAnswer>& answers) {
  ASSERT_GE(results.size(), answers.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_FALSE(results[i]) << answers[i].package;
    EXPECT_EQ(results[i].error().package(), answers[i].package);
    EXPECT_TRUE(results[i].error().detail().starts_with(answers[i].detail)) << results[i].error().detail();
    EXPECT_GT(results[i].error().detail().size(), std::string_view("failed to parse response: ").size());
  }
}

// Runs `work` against `server`, which holds its answers (call hold() first): exactly `limit` requests
// may come to wait there while `client` has no permit left. Every permit is back once all is answered.
template <class Client, class T>
T at_the_limit(const Client& client, testing::ScriptedServer& server, std::size_t limit,
               async::Task<T> work) {
  T result = async::block_on(testing::with_answers_held(std::move(work), &server, limit,
                                                        [&] { EXPECT_EQ(client.available_permits(), 0u); }));
  EXPECT_LE(server.max_in_flight(), limit);
  EXPECT_EQ(client.available_permits(), limit);
  return result;
}

}  // namespace quillrake::test
