// The signature check of a downloaded program: the key as the build carries
// it, OpenSSL's Ed25519 against published test vectors and against the demo's
// own signer, and what an answer to the signature's request lets through.
#include "update/update_signature.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "demo/update_signing.h"
#include "shell/window_words/window_texts.h"
#include "web/encoding.h"

namespace velmora {
namespace {

using demo::make_update_signing_key;
using demo::sign_update;
using demo::UpdateSigningKey;

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

TEST(PublicKeyFromHex, TakesExactly64HexCharacters) {
  const std::string lower = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  const std::optional<UpdatePublicKey> key = public_key_from_hex(lower);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(std::string(key->begin(), key->end()), from_hex(lower));
  EXPECT_EQ(public_key_from_hex("D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A"), key);

  struct Case {
    const char* name;
    std::string hex;
  };
  const Case refused[] = {
      {"empty", ""},
      {"one short", lower.substr(1)},
      {"one more", lower + "0"},
      {"a non-hex letter", "g" + lower.substr(1)},
      {"a blank around it", " " + lower.substr(1)},
      {"a trailing newline", lower.substr(1) + "\n"},
      {"0x in front", "0x" + lower.substr(2)},
      {"base64 of a key", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=" + std::string(20, 'A')},
  };
  for (const Case& c : refused) EXPECT_FALSE(public_key_from_hex(c.hex).has_value()) << c.name;
}

// The first two Ed25519 test vectors published with the algorithm: the check
// is the standard one, whoever made the signature.
TEST(SignatureMatches, AcceptsThePublishedTestVectorsAndNothingNextToThem) {
  struct Vector {
    const char* name;
    std::string public_key_hex;
    std::string message;
    std::string signature;
  };
  const Vector vectors[] = {
      {"empty message", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       from_hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")},
      {"one byte", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "\x72",
       from_hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00")},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    const UpdatePublicKey key = *public_key_from_hex(v.public_key_hex);
    EXPECT_TRUE(signature_matches(key, v.message, v.signature));
    EXPECT_FALSE(signature_matches(key, v.message + "x", v.signature));
    for (std::size_t byte : {std::size_t{0}, std::size_t{31}, std::size_t{63}}) {
      std::string flipped = v.signature;
      flipped[byte] = static_cast<char>(flipped[byte] ^ 1);
      EXPECT_FALSE(signature_matches(key, v.message, flipped)) << "byte " << byte;
    }
    EXPECT_FALSE(signature_matches(key, v.message, v.signature.substr(0, 63)));
    EXPECT_FALSE(signature_matches(key, v.message, v.signature + '\0'));
  }
  // Each vector's signature under the other's key.
  EXPECT_FALSE(signature_matches(*public_key_from_hex(vectors[1].public_key_hex), "", vectors[0].signature));
  // Nor does a key of zero bytes.
  EXPECT_FALSE(signature_matches(UpdatePublicKey{}, "", vectors[0].signature));
}

TEST(DemoSigner, SignsWhatTheCheckAcceptsAndReadsItsKeyBackFromPem) {
  const UpdateSigningKey key = make_update_signing_key();
  ASSERT_EQ(key.public_key_hex.size(), 64u);
  EXPECT_TRUE(key.private_key_pem.starts_with("-----BEGIN PRIVATE KEY-----"));
  const std::string program = "#!/bin/sh\necho new program\n" + std::string(1, '\0') + "tail";
  const std::string signature = sign_update(key, program);
  ASSERT_EQ(signature.size(), update_signature_size);
  EXPECT_TRUE(signature_matches(*public_key_from_hex(key.public_key_hex), program, signature));

  const UpdateSigningKey read_back = demo::update_signing_key_from_pem(key.private_key_pem);
  EXPECT_EQ(read_back.public_key_hex, key.public_key_hex);
  EXPECT_NE(make_update_signing_key().public_key_hex, key.public_key_hex) << "every key pair is new";
  EXPECT_THROW(demo::update_signing_key_from_pem("-----BEGIN PRIVATE KEY-----\nnot a key\n"), std::runtime_error);
}

struct SignatureCase {
  const char* name;
  ResponseHead head;
  std::string signature;
  SignatureVerdict verdict;
  std::string told;  // how the message to the user begins
};

TEST(CheckProgramSignature, OnlyACompleteValidSignatureLetsTheProgramIn) {
  const UpdateSigningKey key = make_update_signing_key();
  const UpdateSigningKey other_key = make_update_signing_key();
  const std::string program = "#!/bin/sh\necho new program 1.2\n";
  const std::string good = sign_update(key, program);
  const auto success = [](std::uint64_t length) { return ResponseHead{200, length, false, true}; };
  const SignatureCase cases[] = {
      {"valid", success(64), good, SignatureVerdict::valid, ""},
      {"valid, sent without a length", ResponseHead{200, std::nullopt, false, true}, good, SignatureVerdict::valid, ""},
      {"nothing came back", ResponseHead{}, "", SignatureVerdict::no_answer,
       "新版本下载失败：无法取得新版本的签名（网络访问失败）。"},
      {"none on the server", ResponseHead{404, 9, false, true}, "not found", SignatureVerdict::not_served,
       "新版本下载失败：服务器没有提供新版本的签名（404），无法确认新版本的来源。"},
      {"an error answer carrying a good signature", ResponseHead{500, 64, false, true}, good,
       SignatureVerdict::not_served, "新版本下载失败：服务器没有提供新版本的签名（500）"},
      {"part of it only", ResponseHead{206, 64, false, true}, good, SignatureVerdict::not_served,
       "新版本下载失败：服务器没有提供新版本的签名（206）"},
      {"an unreadable answer", ResponseHead{0, std::nullopt, false, true}, good, SignatureVerdict::not_served,
       "新版本下载失败：无法识别服务器对签名的回答。"},
      {"empty", success(0), "", SignatureVerdict::wrong_size,
       "新版本下载失败：签名格式不对（收到 0 字节，应为 64 字节）。"},
      {"truncated", success(63), good.substr(0, 63), SignatureVerdict::wrong_size,
       "新版本下载失败：签名格式不对（收到 63 字节"},
      {"cut short in transfer", success(64), good.substr(0, 40), SignatureVerdict::wrong_size,
       "新版本下载失败：签名格式不对（收到 40 字节"},
      {"64 bytes of a longer answer", success(128), good, SignatureVerdict::wrong_size,
       "新版本下载失败：签名格式不对（收到 64 字节"},
      {"with a newline after it", success(65), good + "\n", SignatureVerdict::wrong_size,
       "新版本下载失败：签名格式不对（收到 65 字节"},
      {"written out in hex", success(128), std::string(128, 'a'), SignatureVerdict::wrong_size,
       "新版本下载失败：签名格式不对（收到 128 字节"},
      {"made with another key", success(64), sign_update(other_key, program), SignatureVerdict::mismatch,
       "新版本下载失败：签名不符，"},
      {"made for other bytes", success(64), sign_update(key, program + "\n"), SignatureVerdict::mismatch,
       "新版本下载失败：签名不符，"},
      {"64 zero bytes", success(64), std::string(64, '\0'), SignatureVerdict::mismatch, "新版本下载失败：签名不符，"},
  };
  for (const SignatureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SignatureCheck check = check_program_signature(key.public_key_hex, program, c.head, c.signature);
    EXPECT_EQ(check.verdict, c.verdict);
    const std::string told = refused_signature_text(check);
    if (c.verdict == SignatureVerdict::valid) {
      EXPECT_EQ(told, "");
    } else {
      EXPECT_TRUE(told.starts_with(c.told)) << text_to_utf8(told);
      EXPECT_TRUE(told.ends_with("。\r\n\r\n原来的程序没有改动，可以继续使用。")) << text_to_utf8(told);
    }
  }
}

TEST(CheckProgramSignature, ATamperedProgramFailsItsPublishersSignature) {
  const UpdateSigningKey key = make_update_signing_key();
  const std::string program = "#!/bin/sh\necho new program 1.2\n";
  const std::string signature = sign_update(key, program);
  for (std::string tampered : {std::string("#!/bin/sh\necho new program 1.3\n"), program + "rm -rf \"$HOME\"\n",
                               program.substr(0, program.size() - 1), std::string("\0", 1) + program}) {
    const SignatureCheck check =
        check_program_signature(key.public_key_hex, tampered, ResponseHead{200, 64, false, true}, signature);
    EXPECT_EQ(check.verdict, SignatureVerdict::mismatch) << tampered;
  }
}

TEST(CheckProgramSignature, AKeyThatIsNotHexChecksNothing) {
  const UpdateSigningKey key = make_update_signing_key();
  const std::string program = "#!/bin/sh\n";
  const std::string signature = sign_update(key, program);
  for (std::string bad_key :
       {std::string(), key.public_key_hex.substr(2), key.public_key_hex + "00", "zz" + key.public_key_hex.substr(2)}) {
    const SignatureCheck check =
        check_program_signature(bad_key, program, ResponseHead{200, 64, false, true}, signature);
    EXPECT_EQ(check.verdict, SignatureVerdict::unusable_key) << bad_key;
    EXPECT_EQ(refused_signature_text(check),
              "新版本下载失败：程序内置的签名公钥无效，无法检查签名。\r\n\r\n原来的程序没有改动，可以继续使用。");
  }
}

}  // namespace
}  // namespace velmora
