#pragma once
// The result type of the suite's methods that can fail. Constant-initialised, so
// that static initialisers of the engine may copy status_t::OK at load time
// without depending on the order of static initialisation.

class status_t {
public:
    constexpr status_t() noexcept = default;
    constexpr explicit status_t(int value) noexcept : value_(value) {}

    static const status_t OK;
    static const status_t NOT_OK;

    constexpr int value() const noexcept { return value_; }
    constexpr bool ok() const noexcept { return value_ == 0; }
    constexpr bool operator==(const status_t&) const noexcept = default;

private:
    int value_ = 0;
};

inline constexpr status_t status_t::OK{0};
inline constexpr status_t status_t::NOT_OK{1};
