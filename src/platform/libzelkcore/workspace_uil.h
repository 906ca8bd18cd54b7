#pragma once
// Display texts of classes, as the user interface names them.

// The display text of a class ("EPMTask" gives "Task", "EPMJob" gives "Job"); a class
// without a text of its own shows its name. The text lives as long as the process.
const char* UIIL__pom_class_as_uil_string(const char* className);
