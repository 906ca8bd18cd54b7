// The library's load-time entry. On this platform there are no thread notifications
// to turn off, so loading the library runs nothing but the static initialisers of
// the units that declare them.
