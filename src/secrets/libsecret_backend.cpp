#include <libsecret/secret.h>

#include "secrets/backend.hpp"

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

    // Words a GLib error as the secret store reports it.
    BackendError error(GError* error) const {
        BackendError out;
        if (timed_out_) {
            out.kind = BackendError::Kind::Unreachable;
            out.text = "the secret service did not answer in time (the keyring may be locked)";
        } else {
            bool transport = error != nullptr && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
            out.kind = transport ? BackendError::Kind::Unreachable : BackendError::Kind::Failed;
            out.text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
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

    BackendResult<std::optional<std::string>> find(const std::string& service, const std::string& account) override {
        PendingCall call(timeout_);
        secret_password_lookup(schema(), call.cancellable(), &PendingCall::done, &call, "service", service.c_str(),
                               "account", account.c_str(), nullptr);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_finish(call.wait(), &error);
        if (error != nullptr) return std::unexpected(call.error(error));
        if (value == nullptr) return std::optional<std::string>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string secret(bytes, length);
        secret_value_unref(value);
        return std::optional<std::string>(std::move(secret));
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
    std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<Backend> make_libsecret_backend(std::chrono::milliseconds timeout) {
    return std::make_shared<LibsecretBackend>(timeout);
}

}  // namespace qp::secrets
