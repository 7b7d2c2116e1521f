#pragma once

// The composition root's handler served on a real listener on 127.0.0.1,
// asked over one kept-alive connection, with the demonstration set-up and
// its sign-in as a browser does them.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app/apptest/runtime_store_test_support.h"
#include "app/wiring/new_handler.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/services/setup/repository.h"

namespace kalvento::app::wiring::testing {

class ServedRuntimeTest : public apptest::MigratedStoreTest {
 protected:
  void TearDown() override {
    CloseRuntime();
    MigratedStoreTest::TearDown();
  }

  // Ends the client, the listener and the runtime, in that order.
  void CloseRuntime() {
    client_.reset();
    server_.reset();
    if (built_ && built_->runtime) {
      EXPECT_TRUE(built_->runtime->Close());
    }
    built_.reset();
  }

  // Builds the runtime and serves it.
  void Serve(Options options) {
    auto built = NewHandler(std::move(options));
    ASSERT_TRUE(built) << built.error().Message();
    built_ = std::make_unique<Built>(std::move(*built));
    httpx::ServerOptions so;
    so.handler = built_->handler;
    so.runs_inline = built_->runs_inline;
    server_ = std::make_unique<httpx::servertest::TestServer>(std::move(so));
    client_ =
        std::make_unique<httpx::servertest::RawClient>(server_->port(), std::chrono::seconds(60));
    ASSERT_TRUE(client_->connected());
  }

  // One request with the session cookie (when signed in).
  httpx::servertest::Answer Ask(std::string_view method, std::string_view path,
                                std::string_view body = "") {
    return AskAs(method, path, body, "application/json");
  }
  // The same with a body of the given media type.
  httpx::servertest::Answer AskAs(std::string_view method, std::string_view path,
                                  std::string_view body, std::string_view content_type) {
    std::string request =
        std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!cookie_.empty()) request += "Cookie: " + cookie_ + "\r\n";
    if (!body.empty()) request += "Content-Type: " + std::string(content_type) + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    EXPECT_TRUE(client_->Send(request));
    return httpx::servertest::ReadAnswer(*client_);
  }

  // Completes the demonstration set-up and signs its account in.
  void SignInDemonstration() {
    const httpx::servertest::Answer setup =
        Ask("POST", "/api/v1/setup/complete", R"({"demo":true,"language":"de"})");
    ASSERT_EQ(setup.status, 201) << setup.body;
    SignIn();
  }

  // Signs the demonstration account in.
  void SignIn() {
    const httpx::servertest::Answer login =
        Ask("POST", "/api/v1/auth/login",
            R"({"email":")" + std::string(setup::kDemoEmail) + R"(","password":"anything"})");
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string set_cookie = login.Field("set-cookie").value_or("");
    cookie_ = set_cookie.substr(0, set_cookie.find(';'));
    ASSERT_TRUE(cookie_.starts_with("kalvento_session=")) << login.head;
  }

  std::unique_ptr<Built> built_;
  std::unique_ptr<httpx::servertest::TestServer> server_;
  std::unique_ptr<httpx::servertest::RawClient> client_;
  std::string cookie_;
};

}  // namespace kalvento::app::wiring::testing
