#pragma once
// The engine reads its switches from preferences at the site layer (search scope 4). A
// reader holds an EPMSiteScope while it reads: the caller's search scope is put back on
// every way out. A reader that searches another scope (0: every layer) names it.

#include "platform/libzelk/preferences.h"

class EPMSiteScope {
public:
    static constexpr int kSiteScope = 4;

    explicit EPMSiteScope(int scope = kSiteScope) {
        code_ = PREF_ask_search_scope(&previous_);
        if (code_ == 0) code_ = PREF_set_search_scope(scope);
        set_ = code_ == 0;
    }
    ~EPMSiteScope() {
        if (set_) (void)PREF_set_search_scope(previous_);
    }
    EPMSiteScope(const EPMSiteScope&) = delete;
    EPMSiteScope& operator=(const EPMSiteScope&) = delete;

    // 0 once the scope is in force, else the preference service's stored code.
    [[nodiscard]] int code() const { return code_; }

private:
    int previous_ = 0;
    int code_ = 0;
    bool set_ = false;
};
