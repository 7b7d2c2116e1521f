// A server lets go of everything it holds once it is closed and destroyed,
// whatever was going on at the close. What it holds is seen through a token
// its handler owns: the handler lives exactly as long as the server's state.

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/httpx/server_test_support.h"

namespace kalvento::httpx {
namespace {

using namespace std::chrono_literals;
using servertest::RawClient;
using servertest::ReadAnswer;

enum class AtClose {
  // Serve is still starting its acceptors when Close runs.
  kServeStarting,
  // A connection is in the middle of a request.
  kRequestRunning,
  // A graceful shutdown is asked for after the close.
  kShutdownAfter,
};

// Runs one server through the situation; true when its state went with it.
bool ServerStateGone(AtClose at) {
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> held = token;
  std::promise<void> started;
  ServerOptions o;
  o.error_log = logx::Logger();
  o.handler = [token = std::move(token), &started](ResponseWriter& w, Request& r) {
    if (r.url.path == "/wait") {
      started.set_value();
      r.context.WaitFor(10s);
      return;
    }
    errs::Discard(w.Write("ok"));
  };
  auto listener = Listen("127.0.0.1:0");
  if (!listener) return false;
  const int port = std::stoi(listener->Addr().substr(listener->Addr().rfind(':') + 1));
  auto server = Server::Create(std::move(o));
  if (!server) return false;
  std::jthread serve([&server, l = std::move(*listener)]() mutable {
    errs::Discard((*server)->Serve(std::move(l)));
  });

  switch (at) {
    case AtClose::kServeStarting:
      errs::Discard((*server)->Close());
      break;
    case AtClose::kRequestRunning: {
      RawClient client(port);
      EXPECT_TRUE(client.Send("GET /wait HTTP/1.1\r\nHost: h\r\n\r\n"));
      EXPECT_EQ(started.get_future().wait_for(5s), std::future_status::ready);
      errs::Discard((*server)->Close());
      break;
    }
    case AtClose::kShutdownAfter: {
      // Served once, so that the acceptors are running.
      RawClient client(port);
      EXPECT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
      EXPECT_TRUE(ReadAnswer(client).ok);
      errs::Discard((*server)->Close());
      EXPECT_TRUE((*server)->Shutdown(ctx::Background()));
      break;
    }
  }
  serve.join();
  server->reset();
  return held.expired();
}

TEST(ServerCloseTest, LetsGoOfItsStateWhateverWasGoingOnAtTheClose) {
  struct Case {
    const char* name;
    AtClose at;
    // The start of Serve is a race with the close: tried many times.
    int rounds;
  };
  const Case cases[] = {
      {"Serve still starting", AtClose::kServeStarting, 300},
      {"a request running", AtClose::kRequestRunning, 3},
      {"a shutdown after the close", AtClose::kShutdownAfter, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < c.rounds; ++round) {
      ASSERT_TRUE(ServerStateGone(c.at)) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace kalvento::httpx
