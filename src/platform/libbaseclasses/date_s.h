#pragma once
// The suite's date record. The month counts from 0 (January). The null date has all
// six fields 0.

struct date_s {
    short year = 0;
    unsigned char month = 0;
    unsigned char day = 0;
    unsigned char hour = 0;
    unsigned char minute = 0;
    unsigned char second = 0;

    friend bool operator==(const date_s&, const date_s&) = default;
};
