// The hash the login service keeps passwords under, against published test vectors.

#include <gtest/gtest.h>

#include <string>

#include "platform/libobjstore/password_hash.h"

namespace {

namespace pw = platform::store::password;

std::string hex(const pw::Digest& digest) {
    return pw::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

TEST(PasswordHash, Sha256AndHmacGiveThePublishedDigests) {
    struct Case {
        std::string data;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Two blocks: the padding does not fit behind 56 bytes.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.substr(0, 20));
        EXPECT_EQ(hex(pw::sha256(c.data)), c.digest);
    }
    // HMAC: a short key, and a key longer than a block, which is hashed first.
    EXPECT_EQ(hex(pw::hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hex(pw::hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(PasswordHash, Pbkdf2GivesThePublishedKeys) {
    struct Case {
        const char* password;
        const char* salt;
        int iterations;
        std::size_t length;
        const char* key;
    };
    const Case cases[] = {
        {"password", "salt", 1, 32, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 2, 32, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"password", "salt", 4096, 32, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        // More than one block of output.
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iterations);
        EXPECT_EQ(pw::to_hex(pw::pbkdf2_sha256(c.password, c.salt, c.iterations, c.length)), c.key);
    }
}

TEST(PasswordHash, ARecordMatchesItsPasswordOnlyAndNoOtherFormMatches) {
    const std::string record = pw::make_record("s3cret");
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record.find("s3cret"), std::string::npos);
    EXPECT_TRUE(pw::matches(record, "s3cret"));
    // A fresh salt each time: the same password gives another record.
    EXPECT_NE(pw::make_record("s3cret"), record);
    const std::string fixed = pw::make_record("s3cret", "0123456789abcdef", 2);
    EXPECT_EQ(fixed.substr(0, 49), "pbkdf2-sha256$2$30313233343536373839616263646566$");
    for (const char* wrong : {"", "s3cre", "s3cret ", "S3cret"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(pw::matches(record, wrong));
    }
    // Nothing but a whole record of the scheme matches, not even the password itself.
    const std::string broken[] = {"s3cret", "", "pbkdf2-sha256$", fixed.substr(0, fixed.size() - 2),
                                  "pbkdf2-sha256$0" + fixed.substr(15), "pbkdf2-sha256$x" + fixed.substr(15),
                                  "pbkdf2-sha256$99999999" + fixed.substr(15), "md5" + fixed.substr(13)};
    for (const std::string& b : broken) {
        SCOPED_TRACE(b);
        EXPECT_FALSE(pw::matches(b, "s3cret"));
    }
}

}  // namespace
