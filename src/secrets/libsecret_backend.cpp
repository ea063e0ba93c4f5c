#include <libsecret/secret.h>

#include <memory>
#include <type_traits>

#include "secrets/backend.hpp"
#include "secrets/libsecret_library.hpp"

namespace qp::secrets {

namespace {

const SecretSchema* schema() {
    static const SecretSchema value = {
        "com.quillpost.desktop.Credential",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

// Runs one asynchronous libsecret call on a private main context of the calling thread and waits for it,
// cancelling it when the time-out passes. A locked keyring that shows an unlock prompt nobody answers
// therefore ends in an error instead of a thread that never returns.
class PendingCall {
public:
    explicit PendingCall(std::chrono::milliseconds timeout) : timeout_(timeout) {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        cancellable_ = g_cancellable_new();
    }
    ~PendingCall() {
        if (result_ != nullptr) g_object_unref(result_);
        g_object_unref(cancellable_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    GCancellable* cancellable() const { return cancellable_; }
    static void done(GObject*, GAsyncResult* result, gpointer self) {
        static_cast<PendingCall*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
    }

    GAsyncResult* wait() {
        GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_.count()));
        g_source_set_callback(
            timer,
            [](gpointer self) -> gboolean {
                auto* call = static_cast<PendingCall*>(self);
                call->timed_out_ = true;
                g_cancellable_cancel(call->cancellable_);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(timer, context_);
        while (result_ == nullptr) g_main_context_iteration(context_, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        return result_;
    }

    // Words a GLib error as the secret store reports it: a bus or service that is not there, a locked
    // keyring, or an operation that the service refused.
    BackendError error(GError* error) const {
        BackendError out;
        const std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
        if (timed_out_) {
            out.kind = BackendError::Kind::Unreachable;
            out.text = "the secret service did not answer in time (the keyring may be locked)";
        } else if (error != nullptr && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
            out.kind = BackendError::Kind::Locked;
            out.text = message;
        } else if (error != nullptr && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)) {
            out.kind = BackendError::Kind::Unreachable;
            out.text = "the Secret Service is not reachable (" + message + ")";
        } else {
            out.kind = BackendError::Kind::Failed;
            out.text = message;
        }
        if (error != nullptr) g_error_free(error);
        return out;
    }

private:
    std::chrono::milliseconds timeout_;
    GMainContext* context_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    GAsyncResult* result_ = nullptr;
    bool timed_out_ = false;
};

class LibsecretBackend final : public Backend {
public:
    explicit LibsecretBackend(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    // Looks first, without unlocking anything, at the items that match and at the keyring they would be
    // kept in; the secret is read only from an unlocked item. A lookup that unlocks on the way shows an
    // unlock prompt per read and, when nobody answers it, comes back empty: a locked keyring then read as
    // a secret that was never stored.
    BackendResult<std::optional<std::string>> find(const std::string& service, const std::string& account) override {
        auto connected = connect();
        if (!connected) return std::unexpected(connected.error());
        SecretService* secret_service = connected->get();

        GList* items = nullptr;
        {
            PendingCall call(timeout_);
            GHashTable* attributes =
                secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
            secret_service_search(secret_service, schema(), attributes, SECRET_SEARCH_ALL, call.cancellable(),
                                  &PendingCall::done, &call);
            g_hash_table_unref(attributes);
            GError* error = nullptr;
            items = secret_service_search_finish(secret_service, call.wait(), &error);
            if (error != nullptr) return std::unexpected(call.error(error));
        }
        SecretItem* unlocked = nullptr;
        const bool any = items != nullptr;
        for (GList* entry = items; entry != nullptr && unlocked == nullptr; entry = entry->next) {
            auto* item = SECRET_ITEM(entry->data);
            if (!secret_item_get_locked(item)) unlocked = SECRET_ITEM(g_object_ref(item));
        }
        g_list_free_full(items, g_object_unref);
        if (unlocked == nullptr) {
            if (any) return std::unexpected(BackendError{BackendError::Kind::Locked, "the item is locked"});
            // A service may hide the items of a locked keyring altogether, so nothing found in a locked
            // default keyring is not yet proof that the secret is missing.
            if (default_keyring_locked(secret_service)) {
                return std::unexpected(BackendError{BackendError::Kind::Locked, "the default keyring is locked"});
            }
            return std::optional<std::string>();
        }
        auto secret = read_secret(unlocked);
        g_object_unref(unlocked);
        return secret;
    }

    BackendResult<void> store(const std::string& service, const std::string& account, const std::string& secret) override {
        PendingCall call(timeout_);
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        auto label = "QuillPoster " + account;
        secret_password_store_binary(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, call.cancellable(),
                                     &PendingCall::done, &call, "service", service.c_str(), "account", account.c_str(),
                                     nullptr);
        secret_value_unref(value);
        GError* error = nullptr;
        gboolean stored = secret_password_store_finish(call.wait(), &error);
        if (error != nullptr || !stored) return std::unexpected(call.error(error));
        return {};
    }

    BackendResult<void> remove(const std::string& service, const std::string& account) override {
        PendingCall call(timeout_);
        secret_password_clear(schema(), call.cancellable(), &PendingCall::done, &call, "service", service.c_str(),
                              "account", account.c_str(), nullptr);
        GError* error = nullptr;
        secret_password_clear_finish(call.wait(), &error);  // FALSE without an error: nothing to remove
        if (error != nullptr) return std::unexpected(call.error(error));
        return {};
    }

private:
    using ServiceHandle = std::unique_ptr<SecretService, decltype(&g_object_unref)>;

    BackendResult<ServiceHandle> connect() const {
        PendingCall call(timeout_);
        secret_service_get(SECRET_SERVICE_OPEN_SESSION, call.cancellable(), &PendingCall::done, &call);
        GError* error = nullptr;
        SecretService* secret_service = secret_service_get_finish(call.wait(), &error);
        if (error != nullptr) return std::unexpected(call.error(error));
        return ServiceHandle(secret_service, &g_object_unref);
    }

    BackendResult<std::optional<std::string>> read_secret(SecretItem* item) const {
        PendingCall call(timeout_);
        secret_item_load_secret(item, call.cancellable(), &PendingCall::done, &call);
        GError* error = nullptr;
        secret_item_load_secret_finish(item, call.wait(), &error);
        if (error != nullptr) return std::unexpected(call.error(error));
        SecretValue* value = secret_item_get_secret(item);
        // Locked again between the search and the read.
        if (value == nullptr) return std::unexpected(BackendError{BackendError::Kind::Locked, "the item is locked"});
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string secret(bytes, length);
        secret_value_unref(value);
        return std::optional<std::string>(std::move(secret));
    }

    // Only a clear answer counts: a service without a default keyring, or one that cannot say, leaves the
    // empty search as it is.
    bool default_keyring_locked(SecretService* secret_service) const {
        PendingCall call(timeout_);
        secret_collection_for_alias(secret_service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                    call.cancellable(), &PendingCall::done, &call);
        GError* error = nullptr;
        SecretCollection* collection = secret_collection_for_alias_finish(call.wait(), &error);
        if (error != nullptr) g_error_free(error);
        if (collection == nullptr) return false;
        const bool locked = secret_collection_get_locked(collection);
        g_object_unref(collection);
        return locked;
    }

    std::chrono::milliseconds timeout_;
};

}  // namespace

// The one symbol the secrets library exports; see secrets/libsecret_library.hpp.
extern "C" __attribute__((visibility("default"))) void qp_make_libsecret_backend(std::chrono::milliseconds timeout,
                                                                                 std::shared_ptr<Backend>& out) {
    out = std::make_shared<LibsecretBackend>(timeout);
}
static_assert(std::is_same_v<decltype(&qp_make_libsecret_backend), MakeLibsecretBackend>);

}  // namespace qp::secrets
