// Every credential keeps its secrets in holders that wipe themselves: once a
// credential is moved from or destroyed, its storage holds no copy. The
// credentials live in buffers of their own here, so their bytes can be read
// after the object is gone. Secrets are short enough to be kept inside the
// object itself, where a plain string would leave them behind.

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "internal/protocols/profileauth/credential.h"
#include "internal/protocols/syncauth/credential.h"
#include "internal/services/accounts/client.h"

namespace kalvento::accounts {
namespace {

// Whether the bytes hold the secret; its first byte is left out, which a
// moved-from string overwrites with its terminator while keeping the rest.
bool Holds(const unsigned char* bytes, std::size_t size, std::string_view secret) {
  const std::string_view all(reinterpret_cast<const char*>(bytes), size);
  return all.find(secret.substr(1)) != std::string_view::npos;
}

template <class T, class Make>
void ExpectNoCopyLeft(Make make, std::initializer_list<std::string_view> secrets) {
  alignas(T) unsigned char from[sizeof(T)];
  alignas(T) unsigned char to[sizeof(T)];
  T* source = new (from) T(make());
  T* target = new (to) T(std::move(*source));
  for (std::string_view secret : secrets) {
    EXPECT_TRUE(Holds(to, sizeof to, secret)) << secret << ": the moved-to object holds it";
    EXPECT_FALSE(Holds(from, sizeof from, secret)) << secret << ": left in the moved-from object";
  }
  source->~T();
  target->~T();
  for (std::string_view secret : secrets) {
    EXPECT_FALSE(Holds(to, sizeof to, secret)) << secret << ": left in the destroyed object";
  }
}

TEST(CredentialsTest, MovedFromAndDestroyedCredentialsLeaveNoCopy) {
  {
    SCOPED_TRACE("sign-in");
    ExpectNoCopyLeft<Credentials>(
        [] {
          return Credentials{"anna@example.org", ossl::SecretBytes("hunter2-pw"),
                             ossl::SecretBytes("246810")};
        },
        {"hunter2-pw", "246810"});
  }
  {
    SCOPED_TRACE("re-authentication");
    ExpectNoCopyLeft<Reauthentication>(
        [] {
          return Reauthentication{"apotheke-nord", "u-anna", ossl::SecretBytes("hunter2-pw")};
        },
        {"hunter2-pw"});
  }
  {
    SCOPED_TRACE("password change");
    ExpectNoCopyLeft<PasswordChange>(
        [] {
          return PasswordChange{"apotheke-nord", "u-anna", ossl::SecretBytes("hunter2-pw"),
                                ossl::SecretBytes("fresh-pw-77")};
        },
        {"hunter2-pw", "fresh-pw-77"});
  }
  {
    SCOPED_TRACE("profile credential");
    ExpectNoCopyLeft<profileauth::Credential>([] { return profileauth::New("KVP1.tok-4711"); },
                                              {"KVP1.tok-4711"});
  }
  {
    SCOPED_TRACE("sync credential");
    ExpectNoCopyLeft<syncauth::Credential>([] { return syncauth::New("KVT1.tok-4711"); },
                                           {"KVT1.tok-4711"});
  }
}

}  // namespace
}  // namespace kalvento::accounts
