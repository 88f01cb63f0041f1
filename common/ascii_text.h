// Text rules shared by the library and the command-line tool, kept in one
// place so that both accept exactly the same names. Texts are bytes; only the
// ASCII letters A to Z are folded, whatever the locale.
#ifndef IFSDECODE_COMMON_ASCII_TEXT_H
#define IFSDECODE_COMMON_ASCII_TEXT_H

#include <cstring>

// A base name follows the last of these in a name ("dir/a.fif", "C:a.fif").
inline bool is_name_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

// The separators that end a directory part.
inline bool is_directory_separator(char c) { return c == '/' || c == '\\'; }

inline char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whole-text comparison that folds only the ASCII letters A to Z.
inline bool equal_ignoring_case(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (fold_ascii(*a) != fold_ascii(*b)) return false;
    return *a == *b;
}

// At least 5 characters, ending in ".fif" with the letters in any ASCII case.
inline bool has_fif_extension(const char *name) {
    size_t length = strlen(name);
    return length >= 5 && equal_ignoring_case(name + length - 4, ".fif");
}

// Any name that ends in ".fif" (ASCII case ignored), whatever comes before it.
inline bool ends_in_fif(const char *name) {
    size_t length = strlen(name);
    return length >= 4 && equal_ignoring_case(name + length - 4, ".fif");
}

#endif
