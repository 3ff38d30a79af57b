// A shared library that loads but is not the transport library: it has none of its exports.
extern "C" int ferrow_foreign_library_answer() { return 42; }
