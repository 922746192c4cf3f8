// A library at the transliteration path that lacks the function.
extern "C" __attribute__((visibility("default"))) int something_else() { return 0; }
