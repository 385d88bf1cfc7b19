// The plug-in's own translation unit. Everything it contains comes from the
// tavrel_adaptor library, linked whole; CMake needs one source per library.
