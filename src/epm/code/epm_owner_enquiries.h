#pragma once
// Reverse enquiries that more than one unit asks. Each is one object, built once per
// process, so that the question has one home whichever unit asks it first.

#include "epm/include/epm_persistent_class.hxx"

// The templates whose "actions" list holds a given action (defined by the action unit).
EPMReverseEnquiry& EPM__templates_listing_action();
