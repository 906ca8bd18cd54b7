/*
 * Gives tests a view of the error stack, the system log and the message catalogue, which the three
 * platform namespaces called here own. Nothing is kept in this layer: setters forward at once, and
 * the stack readers build their vectors afresh from the live entries on each call.
 */
#include "platform/control/errors.h"

#include "platform/libbaseclasses/error_store_int.h"
#include "platform/libsysbase/syslog_int.h"
#include "platform/libzelk/error_messages.h"

namespace platform::control {

void reset_errors() {
    platform::error_stack::reset();
    platform::syslog::reset();
    platform::error_messages::reset();
}

std::vector<StoredError> error_stack() {
    std::vector<StoredError> out;
    for (const auto& entry : platform::error_stack::entries()) {
        StoredError stored{entry.severity, entry.code, {}, entry.chain_start};
        // Only the first text_count slots of an entry count, so an entry with two texts gives a
        // vector of two, whatever room it has. The strings are the caller's own and stay valid
        // after the stack is emptied.
        stored.texts.assign(entry.texts.begin(), entry.texts.begin() + entry.text_count);
        out.push_back(std::move(stored));
    }
    return out;
}

std::vector<int> error_codes() {
    std::vector<int> out;
    for (const auto& entry : platform::error_stack::entries()) out.push_back(entry.code);
    return out;
}

std::vector<int> protect_mark_depths() { return platform::error_stack::mark_depths(); }

std::string system_log() { return platform::syslog::text(); }
void clear_system_log() { platform::syslog::clear(); }
void mirror_system_log(bool on) { platform::syslog::set_mirror(on); }

int internal_error_count() { return platform::syslog::internal_error_count(); }
void set_checking_level(int level) { platform::syslog::set_checking_level(level); }

int error_guard_depth() { return platform::syslog::guard_depth(); }
int acknowledged_error_count() { return platform::syslog::acknowledged_count(); }

void add_error_text(int code, const std::string& text) { platform::error_messages::set_text(code, text); }

}  // namespace platform::control
