/*
 * Checks how credentials are stored, read and removed, on two levels. The fixture's tests put an
 * in-memory backend behind the free functions such as get, set and remove, then count its finds,
 * lock it or make its next call fail, which pins down the caching and the wording of errors. The
 * other tests call the libsecret backend directly, without that cache. Two of them need a session
 * bus with a Secret Service and skip without one; the last one points the bus address nowhere in a
 * child process. PrivateKeyring supplies a keyring that can be locked without touching the login
 * keyring.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "secrets/secret_store.hpp"

namespace qp::secrets {
namespace {

class SecretStore : public ::testing::Test {
protected:
    void SetUp() override {
        // A new backend for each test starts its count of finds at zero. The tests also rely on no
        // secret staying cached from the one before: one leaves provider-openai cached as sk-2,
        // and a later one expects a read of that account to fail. The fixture keeps its own
        // pointer to steer the backend once it is in use.
        backend_ = std::make_shared<MemoryBackend>();
        use_backend(backend_);
    }
    // Puts an item into the backend directly, past the store and its cache.
    bool raw_store(const std::string& service, const std::string& account, const std::string& secret) {
        return backend_->store(service, account, secret).has_value();
    }
    std::shared_ptr<MemoryBackend> backend_;
};

TEST_F(SecretStore, reads_are_cached_after_the_first_store_read) {
    EXPECT_EQ(get(kAiService, "provider-openai").error(), "The protected credential has not been configured.");
    EXPECT_EQ(backend_->finds(), 1);
    EXPECT_EQ(get(kAiService, "provider-openai").error(), kNotConfigured) << "a missing item is not cached";
    EXPECT_EQ(backend_->finds(), 2);
    ASSERT_TRUE(set(kAiService, "provider-openai", "sk-1"));
    // get_ai_api_key builds the account name from the provider: openai reads the provider-openai
    // item set above.
    EXPECT_EQ(*get_ai_api_key("openai"), "sk-1");
    EXPECT_EQ(backend_->finds(), 2) << "a written secret is served from the cache";
    ASSERT_TRUE(set(kAiService, "provider-openai", "sk-2"));
    EXPECT_EQ(*get(kAiService, "provider-openai"), "sk-2");
}

TEST_F(SecretStore, deleting_forgets_the_cached_secret) {
    ASSERT_TRUE(set_database_key("uuid-1", "key"));
    ASSERT_TRUE(delete_database_key("uuid-1"));
    EXPECT_EQ(get(kTelegramService, "tdlib-database-uuid-1").error(), kNotConfigured);
    // The one find is the read after the deletion. Were the secret still cached, that read would
    // return it and no find would be counted.
    EXPECT_EQ(backend_->finds(), 1);
    EXPECT_TRUE(delete_api_hash("never-stored"));
}

TEST_F(SecretStore, failures_are_worded_by_step_and_leave_the_cache_alone) {
    ASSERT_TRUE(set(kBotService, "ref", "token-1"));
    using Kind = BackendError::Kind;
    // The failure applies to the next backend call only, so each step sets it again. This one hits
    // the write; the read after it still gives token-1, so a failed write neither replaces nor
    // drops what was cached.
    backend_->fail_next(BackendError{Kind::Failed, "denied"});
    EXPECT_EQ(set(kBotService, "ref", "token-2").error(), "Unable to protect the credential: denied");
    EXPECT_EQ(*get(kBotService, "ref"), "token-1");
    backend_->fail_next(BackendError{Kind::Failed, "denied"});
    EXPECT_EQ(remove(kBotService, "ref").error(), "Unable to remove the protected Telegram credential: denied");
    EXPECT_EQ(*get(kBotService, "ref"), "token-1");
    backend_->fail_next(BackendError{Kind::Unreachable, "no session bus"});
    EXPECT_EQ(set(kBotService, "ref", "x").error(), "Unable to access the operating-system credential store: no session bus");
    // Another account is needed here: ref is cached, so a read of it would not reach the backend
    // and meet the failure.
    backend_->fail_next(BackendError{Kind::Unreachable, "no session bus"});
    EXPECT_EQ(get(kBotService, "other").error(), "Unable to access the operating-system credential store: no session bus");
    backend_->fail_next(BackendError{Kind::Failed, "locked"});
    EXPECT_EQ(get(kBotService, "other").error(), "Unable to read the protected credential: locked");
}

// A locked keyring must never read as a secret that was never stored: the operator would re-enter keys
// that are still there. Every operation names the lock, nothing is cached meanwhile, and the secrets
// read again once the keyring is unlocked.
TEST_F(SecretStore, a_locked_keyring_is_named_as_locked_and_recovers_once_unlocked) {
    // Stored past the cache, because a cached key-1 would be returned despite the lock and the
    // first case would not fail.
    ASSERT_TRUE(raw_store(kTelegramService, "tdlib-database-u1", "key-1"));
    backend_->set_locked(true);
    struct Case {
        const char* what;
        Status result;
    };
    auto read = [](const std::string& account) -> Status {
        auto secret = get(kTelegramService, account);
        return secret ? ok() : fail(secret.error());
    };
    // All four operations run here, in order and under the lock; the loop below only looks at
    // their results.
    const Case cases[] = {
        {"read of a stored item", read("tdlib-database-u1")},
        {"read of an item never stored", read("tdlib-database-u2")},
        {"write", set(kTelegramService, "tdlib-database-u3", "key-3")},
        {"removal", remove(kTelegramService, "tdlib-database-u1")},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result) << c.what;
        EXPECT_EQ(c.result.error(), kKeyringLocked) << c.what;
        EXPECT_TRUE(c.result.error().starts_with("Unable to access the operating-system credential store: ")) << c.what;
        EXPECT_NE(c.result.error(), kNotConfigured) << c.what;
        EXPECT_TRUE(is_store_unavailable(c.result.error())) << c.what;
    }
    backend_->set_locked(false);
    EXPECT_EQ(*get(kTelegramService, "tdlib-database-u1"), "key-1") << "the failed removal removed nothing";
    EXPECT_EQ(get(kTelegramService, "tdlib-database-u2").error(), kNotConfigured);
    EXPECT_EQ(get(kTelegramService, "tdlib-database-u3").error(), kNotConfigured) << "the failed write stored nothing";
}

TEST_F(SecretStore, only_a_store_that_cannot_be_reached_counts_as_unavailable) {
    using Kind = BackendError::Kind;
    backend_->fail_next(BackendError{Kind::Unreachable, "the Secret Service is not reachable (no daemon)"});
    const auto unreachable = get(kAiService, "provider-openai");
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error(),
              "Unable to access the operating-system credential store: the Secret Service is not reachable (no daemon)");
    // is_store_unavailable gets nothing but the error text, so rewording a message can change how
    // it is classified. A refused read and a missing item must both stay outside this class.
    EXPECT_TRUE(is_store_unavailable(unreachable.error()));
    backend_->fail_next(BackendError{Kind::Failed, "denied"});
    const auto refused = get(kAiService, "provider-openai");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(is_store_unavailable(refused.error())) << refused.error();
    EXPECT_FALSE(is_store_unavailable(kNotConfigured));
}

TEST_F(SecretStore, a_secret_that_is_not_utf8_is_a_read_failure_not_a_missing_one) {
    MemoryBackend& raw = *backend_;
    // The byte 0xff occurs in no UTF-8 text. The backend itself accepts it, so the refusal has to
    // come from the read through get.
    ASSERT_TRUE(raw.store(kAiService, "provider-gemini", "ab\xff"));
    auto read = get(kAiService, "provider-gemini");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("Unable to read the protected credential: ")) << read.error();
    EXPECT_EQ(backend_->finds(), 1);
    EXPECT_FALSE(get(kAiService, "provider-gemini"));
    EXPECT_EQ(backend_->finds(), 2) << "nothing unreadable is cached";
}

// The real Secret Service, inside the throw-away session of the test script (unlocked keyring).
TEST(SecretService, stores_reads_and_removes_through_libsecret) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session (run through scripts/test)";
    auto backend = make_libsecret_backend(std::chrono::seconds(10));
    // The process id keeps runs that share a keyring from touching each other's items.
    auto account = "qp-test-" + std::to_string(::getpid());
    auto stored = backend->store("com.quillpost.desktop.test", account, std::string("s3cr\xc3\xa9t"));
    if (!stored && stored.error().kind == BackendError::Kind::Unreachable)
        GTEST_SKIP() << "no Secret Service here: " << stored.error().text;
    ASSERT_TRUE(stored) << stored.error().text;
    auto found = backend->find("com.quillpost.desktop.test", account);
    ASSERT_TRUE(found) << found.error().text;
    // The result of find has two layers: the outer one holds an error, the inner one is empty when
    // no item exists. A missing item is thus a successful find.
    EXPECT_EQ(*found, std::optional<std::string>("s3cr\xc3\xa9t"));
    ASSERT_TRUE(backend->store("com.quillpost.desktop.test", account, "second"));
    EXPECT_EQ(**backend->find("com.quillpost.desktop.test", account), "second");
    EXPECT_EQ(*backend->find("com.quillpost.desktop.test", account + "-other"), std::nullopt);
    ASSERT_TRUE(backend->remove("com.quillpost.desktop.test", account));
    EXPECT_EQ(*backend->find("com.quillpost.desktop.test", account), std::nullopt);
    EXPECT_TRUE(backend->remove("com.quillpost.desktop.test", account)) << "removing nothing succeeds";
}

// A keyring of the test's own in the session's gnome-keyring, made, locked and unlocked with its
// password through the daemon's internal interface, which needs no prompt. The session's login keyring
// stays unlocked for the suites that run beside this one.
class PrivateKeyring {
public:
    static constexpr const char* kPassword = "qp-test-password";

    // Empty when the daemon offers no such interface (another Secret Service): the test is skipped.
    static std::optional<PrivateKeyring> create(std::string& why) {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) return skip(why, error);
        // From here on the object owns the bus reference, so each early return below releases it
        // through the destructor. No collection is set yet at those points, so nothing is deleted
        // then.
        PrivateKeyring keyring(bus);
        // The plain algorithm sends secrets unencrypted over the bus. This call has to come first,
        // because master() names the session in each secret it builds.
        GVariant* opened = keyring.call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                                        g_variant_new("(sv)", "plain", g_variant_new_string("")), &error);
        if (opened == nullptr) return skip(why, error);
        const gchar* session = nullptr;
        // The & in the format borrows the string from the variant, so it has to be copied before
        // the variant is released. The same holds for the collection path below.
        g_variant_get(opened, "(v&o)", nullptr, &session);
        keyring.session_ = session;
        g_variant_unref(opened);

        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string("QuillPoster test keyring"));
        // The a{sv} format consumes the builder, and @ takes over the finished value from
        // master(), so neither is freed here.
        GVariant* created = keyring.call("/org/freedesktop/secrets", kInternal, "CreateWithMasterPassword",
                                         g_variant_new("(a{sv}@(oayays))", &properties, keyring.master()), &error);
        if (created == nullptr) return skip(why, error);
        const gchar* path = nullptr;
        g_variant_get(created, "(&o)", &path);
        keyring.collection_ = path;
        g_variant_unref(created);
        return keyring;
    }

    // create hands out its local object through this move. Clearing bus_ in the source makes the
    // source's destructor do nothing; otherwise the one bus reference would be released twice.
    PrivateKeyring(PrivateKeyring&& other) noexcept
        : bus_(std::exchange(other.bus_, nullptr)), session_(other.session_), collection_(std::move(other.collection_)) {}
    // Deletes the collection, with the items in it, before giving up the bus, as the call needs
    // the connection. The outcome is ignored.
    ~PrivateKeyring() {
        if (bus_ == nullptr) return;
        if (!collection_.empty()) {
            GVariant* deleted = call(collection_.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr, nullptr);
            if (deleted != nullptr) g_variant_unref(deleted);
        }
        g_object_unref(bus_);
    }

    const std::string& collection() const { return collection_; }

    // True means that the daemon answered the call. The test proves the lock itself by the read
    // that follows.
    bool lock() {
        const gchar* objects[] = {collection_.c_str(), nullptr};
        GVariant* answer = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                                g_variant_new("(^ao)", objects), nullptr);
        if (answer != nullptr) g_variant_unref(answer);
        return answer != nullptr;
    }
    bool unlock() {
        GVariant* answer = call("/org/freedesktop/secrets", kInternal, "UnlockWithMasterPassword",
                                g_variant_new("(o@(oayays))", collection_.c_str(), master()), nullptr);
        if (answer != nullptr) g_variant_unref(answer);
        return answer != nullptr;
    }

private:
    static constexpr const char* kInternal = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

    explicit PrivateKeyring(GDBusConnection* bus) : bus_(bus) {}

    // Takes over the error: its message is copied into why before it is freed.
    static std::optional<PrivateKeyring> skip(std::string& why, GError* error) {
        why = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        return std::nullopt;
    }

    // Builds the Secret Service's secret structure: session, parameters, value and content type.
    // The parameters are a zero-length array because a plain session has none, and strlen leaves
    // the terminating zero out of the password. It needs session_, so it works only after
    // OpenSession.
    GVariant* master() const {
        return g_variant_new("(o@ay@ays)", session_.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                             g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, std::strlen(kPassword), 1),
                             "text/plain");
    }

    // Returns null on failure, and otherwise a reference that the caller must release. It blocks
    // for up to 10 seconds. When the caller passes no error pointer, the reason for a failure is
    // lost.
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* arguments,
                   GError** error) const {
        return g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", path, interface, method, arguments, nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, error);
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_;
    std::string collection_;
};

// The real thing: an item in a locked keyring reads as locked, never as missing, without any prompt, and
// reads again once the keyring is unlocked.
TEST(SecretService, a_locked_keyring_reads_as_locked_until_it_is_unlocked) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session (run through scripts/test)";
    std::string why;
    auto keyring = PrivateKeyring::create(why);
    if (!keyring) GTEST_SKIP() << "no gnome-keyring to make a keyring in: " << why;

    // Stored the way the backend stores, only into the private keyring instead of the default one.
    static const SecretSchema schema = {
        "com.quillpost.desktop.Credential",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    const auto account = "qp-locked-" + std::to_string(::getpid());
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(&schema, keyring->collection().c_str(), "QuillPoster test", "kept secret",
                                           nullptr, &error, "service", "com.quillpost.desktop.test", "account",
                                           account.c_str(), nullptr))
        << (error != nullptr ? error->message : "");

    auto backend = make_libsecret_backend(std::chrono::seconds(10));
    // A first read while unlocked shows that the backend finds items outside the default keyring.
    // Without it, a failure under the lock could have another cause.
    ASSERT_EQ(*backend->find("com.quillpost.desktop.test", account), std::optional<std::string>("kept secret"));
    ASSERT_TRUE(keyring->lock());
    auto locked = backend->find("com.quillpost.desktop.test", account);
    ASSERT_FALSE(locked) << "read " << locked->value_or("nothing");
    EXPECT_EQ(locked.error().kind, BackendError::Kind::Locked) << locked.error().text;
    EXPECT_EQ(*backend->find("com.quillpost.desktop.test", account + "-other"), std::nullopt)
        << "an item that exists nowhere is still missing";

    ASSERT_TRUE(keyring->unlock());
    EXPECT_EQ(*backend->find("com.quillpost.desktop.test", account), std::optional<std::string>("kept secret"));
}

TEST(SecretService, without_a_session_bus_it_fails_clearly_and_never_falls_back) {
    // In a fresh process (GLib caches its bus connection), with a bus address that leads nowhere: the store
    // must answer an error, neither hang nor keep the secret anywhere else.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child sets the address before GLib makes its first connection, and the parent's
    // environment stays as it is. Exit code 0 means that both the store and the find gave
    // Unreachable. std::_Exit ends the child at once, without destructors or exit handlers.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qp-bus", 1);
            auto backend = make_libsecret_backend(std::chrono::seconds(10));
            auto stored = backend->store("com.quillpost.desktop.test", "nobody", "x");
            auto found = backend->find("com.quillpost.desktop.test", "nobody");
            bool clear = !stored && stored.error().kind == BackendError::Kind::Unreachable && !found &&
                         found.error().kind == BackendError::Kind::Unreachable;
            std::_Exit(clear ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qp::secrets
