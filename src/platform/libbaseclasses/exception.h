#pragma once
// The suite's exception class. Lower layers raise it; the engine's catch sites give
// it the source position, close it and turn it into an error code.

#include <string>

namespace Halvet::Error {

class Exception {
public:
    Exception(int code, std::string text, const char* file = nullptr, int line = 0)
        : code_(code), text_(std::move(text)), file_(file ? file : ""), line_(line) {}
    virtual ~Exception() = default;

    int code() const noexcept { return code_; }
    const char* text() const noexcept { return text_.c_str(); }
    const char* file() const noexcept { return file_.c_str(); }
    int line() const noexcept { return line_; }
    bool closed() const noexcept { return closed_; }

    // Records where the exception was caught; the third argument is reserved (0).
    void setLocation(const char* file, int line, int /*reserved*/) {
        file_ = file ? file : "";
        line_ = line;
    }
    // Marks the exception as handled; the argument is reserved (0).
    void close(int /*reserved*/) noexcept { closed_ = true; }

private:
    int code_;
    std::string text_;
    std::string file_;
    int line_;
    bool closed_ = false;
};

}  // namespace Halvet::Error

// Thrown when a persistent reference cannot be resolved; the same guards catch it.
class IFail : public Halvet::Error::Exception {
public:
    using Halvet::Error::Exception::Exception;
};
