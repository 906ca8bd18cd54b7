#pragma once
// The suite's truth value, as answered by access tests and similar queries. It is a
// plain bool, so it mixes with bool in conditions and overloads without surprises.

using Logical = bool;
