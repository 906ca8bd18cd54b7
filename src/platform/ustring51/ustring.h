#pragma once
// Stand-in for the suite's Unicode string and result types (ustring51): just what the
// exchange-format reader needs. Text is held as UTF-8 throughout.

#include <string>
#include <utility>

class UString {
public:
    UString() = default;
    UString(const char* utf8) : text_(utf8 == nullptr ? "" : utf8) {}  // NOLINT: converts like the suite's
    UString(std::string utf8) : text_(std::move(utf8)) {}               // NOLINT
    // The text as UTF-8; valid as long as the string lives.
    const char* GetUTF8String() const { return text_.c_str(); }
    bool IsEmpty() const { return text_.empty(); }

private:
    std::string text_;
};

class Result {
public:
    Result() = default;
    explicit Result(int code) : code_(code) {}
    // An error with what failed and where ("line 3: ..."), for the reader's report.
    Result(int code, std::string detail) : code_(code), detail_(std::move(detail)) {}
    bool HasError() const { return code_ != 0; }
    int Code() const { return code_; }
    // "" when the error says nothing more than its code.
    const char* Detail() const { return detail_.c_str(); }

private:
    int code_ = 0;
    std::string detail_;
};
