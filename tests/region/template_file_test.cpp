// Template file lookup and verification: base name only, directory of the
// input, the three spellings, the size bounds and the checks against the
// reference.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "region/template_file.h"
#include "support/region_encoder.h"

namespace {

// The defaults agree with those of `picture`, so a test that names only the file gets a matching
// pair. The struct is zeroed and `strncpy` leaves the last byte alone, so the name is always
// terminated, and a longer one would be cut.
TemplateRef reference(const char *name, uint32_t width = 8, uint32_t height = 4, uint32_t identity = 77) {
    TemplateRef ref{};
    ref.width = width;
    ref.height = height;
    ref.identity = identity;
    strncpy(ref.name, name, sizeof(ref.name) - 1);
    return ref;
}

TemplatePicture picture(uint32_t width = 8, uint32_t height = 4, uint32_t identity = 77) {
    TemplatePicture p;
    p.width = width;
    p.height = height;
    p.identity = identity;
    return p;
}

// Owns the buffer handed out by `load_template_file`, while `image.pixels` points into it and is
// valid only as long as this object lives. It is passed by pointer because a copy would free the
// same buffer a second time.
struct Loaded {
    int code;
    TemplateImage image{};
    uint8_t *buffer = nullptr;
    ~Loaded() { free(buffer); }
};

// The input path serves only to find the directory: none of these tests creates the "a.fif" they
// name.
void load(const std::string &fifPath, const TemplateRef &ref, Loaded *out) {
    out->code = load_template_file(fifPath.c_str(), &ref, &out->image, &out->buffer);
}

TEST(TemplateFile, LoadsPixelsNextToTheInput) {
    TempDir dir;
    write_file(dir.file("stone.ftt"), make_ftt_file(picture()));
    Loaded l;
    load(dir.file("a.fif"), reference("stone.ftt"), &l);
    ASSERT_EQ(l.code, 0);
    EXPECT_EQ(l.image.width, 8);
    EXPECT_EQ(l.image.height, 4);
    const Bytes expected = template_pixels(picture());
    // 8 x 4 pixels at one byte each make the 32 bytes compared.
    EXPECT_EQ(Bytes(l.image.pixels, l.image.pixels + 32), expected);
    // The pixels are not copied: they start right after the 26-byte header in the loaded buffer.
    EXPECT_EQ(l.image.pixels, l.buffer + 26);
}

TEST(TemplateFile, OnlyTheBaseNameIsUsed) {
    // Stored directories, drive letters and parent references never leave
    // the input's directory.
    TempDir dir;
    std::filesystem::create_directory(dir.file("in"));
    write_file(dir.file("x.ftt"), make_ftt_file(picture()));  // beside the directory, not in it
    // Each name comes down to "x.ftt" after its last slash, backslash or colon. Used as stored,
    // "../x.ftt" would find the file just written, so -8 shows that the directory part was
    // dropped.
    for (const char *name : {"../x.ftt", "/etc/x.ftt", "C:x.ftt", "..\\x.ftt", "a/b:x.ftt"}) {
        SCOPED_TRACE(name);
        Loaded missing;
        load(dir.file("in/a.fif"), reference(name), &missing);
        EXPECT_EQ(missing.code, -8);
    }
    write_file(dir.file("in/x.ftt"), make_ftt_file(picture()));
    // With the file now inside "in", such names succeed, so the failures above came from the place
    // and not from the names.
    for (const char *name : {"../x.ftt", "/etc/x.ftt", "Textures\\x.ftt", "C:x.ftt"}) {
        SCOPED_TRACE(name);
        Loaded found;
        load(dir.file("in/a.fif"), reference(name), &found);
        EXPECT_EQ(found.code, 0);
    }
    Loaded empty;
    load(dir.file("in/a.fif"), reference("dir/"), &empty);
    EXPECT_EQ(empty.code, -8) << "an empty base name";
    Loaded dots;
    load(dir.file("in/a.fif"), reference(".."), &dots);
    EXPECT_EQ(dots.code, -8) << "a directory is not a template";
}

TEST(TemplateFile, SpellingsAreTriedInOrder) {
    struct Case { const char *stored; const char *onDisk; };
    // The stored name is tried as it is, then all in lower case, then all in upper case. Digits
    // and the hyphen in "st-1.Ftt" stay unchanged.
    for (const Case &c : {Case{"Stone.FTT", "Stone.FTT"}, Case{"Stone.FTT", "stone.ftt"}, Case{"Stone.ftt", "STONE.FTT"},
                          Case{"st-1.Ftt", "ST-1.FTT"}}) {
        SCOPED_TRACE(c.onDisk);
        TempDir dir;
        write_file(dir.file(c.onDisk), make_ftt_file(picture()));
        Loaded l;
        load(dir.file("a.fif"), reference(c.stored), &l);
        EXPECT_EQ(l.code, 0);
    }
    // The stored spelling wins over the others when both exist.
    TempDir dir;
    write_file(dir.file("Stone.FTT"), make_ftt_file(picture(8, 4, 77)));
    // Three bytes are no valid template, so trying this spelling first would show up as a non-zero
    // code.
    write_file(dir.file("stone.ftt"), Bytes{1, 2, 3});
    Loaded l;
    load(dir.file("a.fif"), reference("Stone.FTT"), &l);
    EXPECT_EQ(l.code, 0);
    // A mixed-case spelling other than the three is not found.
    TempDir other;
    // This relies on a case-sensitive file system; elsewhere the file would be found.
    write_file(other.file("sTONE.ftt"), make_ftt_file(picture()));
    Loaded none;
    load(other.file("a.fif"), reference("Stone.FTT"), &none);
    EXPECT_EQ(none.code, -8);
}

TEST(TemplateFile, InputWithoutDirectoryLooksInTheCurrentDirectory) {
    TempDir dir;
    write_file(dir.file("stone.ftt"), make_ftt_file(picture()));
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    Loaded l;
    load("a.fif", reference("stone.ftt"), &l);
    // The current directory belongs to the whole process, so it is restored before the result is
    // checked and before `dir` is removed.
    std::filesystem::current_path(previous);
    EXPECT_EQ(l.code, 0);
}

TEST(TemplateFile, ContentsMustMatchTheReference) {
    const Bytes good = make_ftt_file(picture());
    struct Case { const char *what; size_t offset; int delta; };
    // Each case alters one header byte. The identity is moved both up and down, so it has to be
    // equal to the reference and not merely above or below it.
    const Case patches[] = {
        {"signature", 2, 1},  {"reserved", 4, 1},     {"version", 6, 1},   {"width", 8, 1},
        {"height", 10, 1},    {"bits per pixel", 12, 1}, {"reserved 2", 15, 1}, {"header size", 16, 1},
        {"pixel count", 18, 1}, {"identity", 22, 1},  {"identity", 22, -1},
    };
    for (const Case &c : patches) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Bytes bad = good;
        bad[c.offset] = uint8_t(bad[c.offset] + c.delta);
        write_file(dir.file("t.ftt"), bad);
        Loaded l;
        load(dir.file("a.fif"), reference("t.ftt"), &l);
        EXPECT_EQ(l.code, -7);
        // On failure no buffer may be handed to the caller.
        EXPECT_EQ(l.buffer, nullptr);
    }
    // 10 bytes end inside the 26-byte header. One byte less or more than the good file shows that
    // the size must match exactly, so trailing data is refused too.
    for (size_t size : {size_t(10), good.size() - 1, good.size() + 1}) {
        SCOPED_TRACE(size);
        TempDir dir;
        Bytes resized = good;
        resized.resize(size, 0);
        write_file(dir.file("t.ftt"), resized);
        Loaded l;
        load(dir.file("a.fif"), reference("t.ftt"), &l);
        EXPECT_EQ(l.code, -7);
    }
    TempDir dir;
    write_file(dir.file("t.ftt"), Bytes{});
    Loaded empty;
    load(dir.file("a.fif"), reference("t.ftt"), &empty);
    // -8 covers a file that can't be found, read or accepted by size; -7 means that it was read
    // but its contents do not fit.
    EXPECT_EQ(empty.code, -8) << "an empty file cannot be read";
    std::filesystem::resize_file(dir.file("t.ftt"), 0x10000000);  // sparse: never read
    Loaded huge;
    load(dir.file("a.fif"), reference("t.ftt"), &huge);
    EXPECT_EQ(huge.code, -8) << "256 MiB is beyond the template size limit";
}

}  // namespace
