#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/hmac.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::ossl {
namespace {

// RFC 4231 test cases 1 to 4, 6 and 7 (case 5 checks truncated output).
TEST(HMACSHA256Test, KnownAnswers) {
  struct Case {
    const char* name;
    std::string key, data;
    const char* mac_hex;
  };
  std::string key4;
  for (int b = 1; b <= 25; ++b) key4.push_back(static_cast<char>(b));
  const Case cases[] = {
      {"1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2 short key", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", key4, std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"6 key longer than a block", std::string(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7 key and data longer than a block", std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encoding::EncodeHex(HMACSHA256(c.key, c.data)), c.mac_hex);
    // A prepared key gives the same MAC every time, the message whole or in
    // parts: each MAC starts again from the key alone.
    const HMACKey key(c.key);
    const std::string_view data = c.data;
    EXPECT_EQ(encoding::EncodeHex(key.Sum({data})), c.mac_hex);
    EXPECT_EQ(encoding::EncodeHex(key.Sum({data.substr(0, 3), "", data.substr(3)})), c.mac_hex);
    EXPECT_EQ(encoding::EncodeHex(key.Sum({data})), c.mac_hex);
  }
}

// More callers at once than the key keeps contexts for: each gets one of its
// own, and none sees another's message.
TEST(HMACKeyTest, ConcurrentCallers) {
  const HMACKey key("Jefe");
  const std::string data = "what do ya want for nothing?";
  const std::string want = HMACSHA256("Jefe", data);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string own = data + std::to_string(t);
        if (key.Sum({data}) != want || key.Sum({own}) != HMACSHA256("Jefe", own)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(HMACSHA256Test, EmptyKeyAndData) {
  EXPECT_EQ(encoding::EncodeHex(HMACSHA256("", "")),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_EQ(encoding::EncodeHex(HMACKey("").Sum({})),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(SHA256Test, OneShotAndIncremental) {
  const std::string kABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string kTwoBlocks = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
  EXPECT_EQ(encoding::EncodeHex(SHA256("abc")), kABC);
  EXPECT_EQ(encoding::EncodeHex(SHA256("")), kEmpty);
  // Each one-shot digest starts over, whatever came before it on the thread.
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(encoding::EncodeHex(SHA256(two_blocks)), kTwoBlocks);
  EXPECT_EQ(encoding::EncodeHex(SHA256("abc")), kABC);

  SHA256Hash h;
  EXPECT_EQ(encoding::EncodeHex(h.Sum()), kEmpty);
  h.Update("a");
  h.Update("");
  h.Update("bc");
  EXPECT_EQ(encoding::EncodeHex(h.Sum()), kABC);
  // Sum leaves the state, so writing goes on from "abc".
  h.Update("dbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
  EXPECT_EQ(encoding::EncodeHex(h.Sum()), kTwoBlocks);
  h.Reset();
  h.Update("abc");
  EXPECT_EQ(encoding::EncodeHex(h.Sum()), kABC);
  // Finish gives the digest and starts over: the next one is of "" alone.
  std::string out = "left over from before";
  h.Finish(out);
  EXPECT_EQ(encoding::EncodeHex(out), kABC);
  h.Finish(out);
  EXPECT_EQ(encoding::EncodeHex(out), kEmpty);
}

}  // namespace
}  // namespace kalvento::ossl
