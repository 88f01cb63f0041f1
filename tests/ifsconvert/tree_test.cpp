// A generated tree converted through the built program: the mirrored output
// tree, every PNG equal to what ifsdecode writes for the same file (read back
// with libpng), the manifest, the sound, skipping, --overwrite and refused
// collisions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "convert_run.h"
#include "ifsdecode.h"
#include "sha256.h"
#include "support/png_read.h"

namespace {

// Runs the built program over generated trees and compares what lands on disk with independent
// references: ifsdecode's PNG, the sound from the library, and digests computed here. Each test
// makes its own temporary folder and runs the program inside it, so manifest paths are relative to
// that folder. Expected output names come from one helper that restates the naming rule. The later
// tests rerun the program over existing outputs or give it arguments it must refuse, and then
// check that files already there are untouched.
std::string png_name(const std::string &picture) {
    const std::string::size_type dot = picture.rfind('.');
    // Only a dot with exactly three characters after it, in the last path component, counts as an
    // extension. "sub/a.FIF" becomes "sub/a.png" and "sounds/noext" becomes "sounds/noext.png". In
    // "v.1/a" the length fits, but the slash shows that the dot belongs to a folder, so the result
    // is "v.1/a.png".
    if (dot != std::string::npos && picture.size() - dot == 4 && picture.find('/', dot) == std::string::npos)
        return picture.substr(0, dot) + ".png";
    return picture + ".png";
}

TEST(IfsconvertTree, MirrorsTheTreeWithEveryPictureAsIfsdecodeWritesIt) {
    TempDir work;
    const std::string root = work.file("in");
    make_tree(root);
    RunRequest request;
    request.directory = work.path;
    request.arguments = {"-o", "out", "--manifest", "m.jsonl", "--extract-sound", "-j", "3", "in"};
    const ConvertRun run = run_convert(request);
    EXPECT_EQ(run.status, 1) << run.err;  // the video and the damaged file fail

    std::vector<std::string> expected;
    for (const std::string &picture : kTreePictures) expected.push_back(png_name(picture));
    expected.push_back("sounds/noext.wav");
    // list_files returns sorted names, so the expected list has to be sorted too before the two
    // are compared. The comparison is exact: an output for the video or the damaged file, or a
    // leftover temporary file, would fail it.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_files(work.file("out")), expected);

    for (const std::string &picture : kTreePictures) {
        const Bytes written = read_file(work.file("out/" + png_name(picture)));
        const Bytes reference = ifsdecode_png(root + "/" + picture, work.file("ref"));
        ASSERT_FALSE(reference.empty()) << picture;
        const DecodedPng ours = decode_png(written), theirs = decode_png(reference);
        ASSERT_TRUE(ours.ok) << picture << ": " << ours.error;
        EXPECT_TRUE(ours.eightBitRgb);
        EXPECT_EQ(ours.width, theirs.width);
        // Pixels are compared before the whole files, so a failure tells a decoding difference
        // from one that lies only in how the PNG was encoded.
        EXPECT_EQ(ours.rgb, theirs.rgb) << picture;
        EXPECT_EQ(written, reference) << picture;
    }

    // The sound, byte for byte as the file stores it.
    ifsdecode_result *sound = ifsdecode_sound_file(sample_path("region_sound.fif").c_str(), nullptr);
    ASSERT_NE(sound, nullptr);
    ASSERT_EQ(sound->code, 0);
    // The expected bytes come from the library reading the sample itself, so this holds only while
    // make_tree builds sounds/noext from region_sound.fif.
    EXPECT_EQ(read_file(work.file("out/sounds/noext.wav")), Bytes(sound->data, sound->data + sound->size));
    free(sound);

    // One manifest line per file found, in walk order, each output checked.
    const std::vector<std::string> lines = split_lines(text_of(read_file(work.file("m.jsonl"))));
    std::vector<std::string> inputs;
    for (const std::string &line : lines) {
        std::map<std::string, std::string> entry = parse_json_line(line);
        ASSERT_FALSE(entry.empty()) << line;
        // This has to come before the lookups below, since operator[] would add a missing member
        // as an empty string. Failed files and non-pictures must carry all the members as well.
        for (const char *member : {"input", "output", "status", "code", "codeText", "variant", "width", "height",
                                   "inputBytes", "outputBytes", "sha256", "seconds"})
            EXPECT_TRUE(entry.count(member)) << member << " missing in " << line;
        inputs.push_back(entry["input"]);
        // Drops the leading "in/": "in/sub/a.FIF" becomes "sub/a.FIF", whose picture is then
        // expected at "out/sub/a.png".
        const std::string relative = entry["input"].substr(3);
        struct stat info;
        ASSERT_EQ(stat(work.file(entry["input"]).c_str(), &info), 0);
        // parse_json_line keeps numbers as the text written, so sizes are compared as decimal
        // strings.
        EXPECT_EQ(entry["inputBytes"], std::to_string(info.st_size));
        if (entry["status"] == "converted") {
            EXPECT_EQ(entry["output"], "out/" + png_name(relative));
            const Bytes png = read_file(work.file(entry["output"]));
            // The digest is recomputed from the file on disk, so the manifest must describe what
            // was really written, not just what the worker meant to write.
            EXPECT_EQ(entry["sha256"], sha256_hex(png.data(), png.size()));
            EXPECT_EQ(entry["outputBytes"], std::to_string(png.size()));
            const DecodedPng decoded = decode_png(png);
            EXPECT_EQ(entry["width"], std::to_string(decoded.width));
            EXPECT_EQ(entry["height"], std::to_string(decoded.height));
            EXPECT_EQ(entry["code"], "0");
        }
    }
    // The order is fixed although three workers run at once, so lines must follow the walk and not
    // the order in which files finish. The table below relies on this, as it picks its lines by
    // position.
    const std::vector<std::string> walked = {"in/a.fif",     "in/damaged.fif", "in/deep/x/y/grey.Fif",
                                             "in/notes.txt", "in/sounds/noext", "in/sub/a.FIF",
                                             "in/sub/clouds.ftt", "in/sub/region_template.fif", "in/video.fif"};
    EXPECT_EQ(inputs, walked);
    struct Expected {
        size_t line;
        const char *status, *code, *variant;
    };
    // Line numbers count from 0 in the walk order above. Files that fail after being recognised
    // keep their variant, as the damaged and the video file do; only the two non-pictures are
    // "unknown".
    const Expected table[] = {
        {0, "converted", "0", "fixed"},       {1, "failed", "-7", "progressive"},
        {2, "converted", "0", "progressive"}, {3, "not-a-picture", "-4", "unknown"},
        {4, "converted", "0", "region"},      {5, "converted", "0", "fixed"},
        {6, "not-a-picture", "-4", "unknown"}, {7, "converted", "0", "region"},
        {8, "failed", "-5", "video-poem"},
    };
    for (const Expected &row : table) {
        std::map<std::string, std::string> entry = parse_json_line(lines[row.line]);
        EXPECT_EQ(entry["status"], row.status) << lines[row.line];
        EXPECT_EQ(entry["code"], row.code) << lines[row.line];
        EXPECT_EQ(entry["variant"], row.variant) << lines[row.line];
    }
    std::map<std::string, std::string> withSound = parse_json_line(lines[4]);
    const Bytes wav = read_file(work.file("out/sounds/noext.wav"));
    EXPECT_EQ(withSound["sound"], "out/sounds/noext.wav");
    EXPECT_EQ(withSound["soundSha256"], sha256_hex(wav.data(), wav.size()));
    // 5 converted + 2 failed + 2 not pictures = 9, the number of manifest lines. Non-pictures are
    // counted apart and not as failures.
    EXPECT_NE(run.err.find("Done: 5 converted, 0 skipped, 2 failed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("2 not pictures"), std::string::npos) << run.err;
}

TEST(IfsconvertTree, ThreadsWithinAFileGiveTheSameBytes) {
    TempDir work;
    const std::string root = work.file("in");
    make_tree(root);
    // 64 is the largest count the program accepts, as 65 is refused as wrong usage. Two files also
    // run at a time, so both kinds of parallel work are active together.
    for (const char *threads : {"2", "8", "64"}) {
        RunRequest request;
        request.directory = work.path;
        // Each thread count gets its own folder (out2, out8, out64); in a shared one the later
        // runs would skip every picture and compare the first run's files again.
        const std::string out = std::string("out") + threads;
        request.arguments = {"-q", "-o", out, "--threads", threads, "-j", "2", "in"};
        const ConvertRun run = run_convert(request);
        EXPECT_EQ(run.status, 1) << run.err;  // the video and the damaged file fail, as with one thread
        for (const std::string &picture : kTreePictures)
            EXPECT_EQ(read_file(work.file(out + "/" + png_name(picture))),
                      ifsdecode_png(root + "/" + picture, work.file("ref")))
                << picture << " with " << threads << " threads";
    }
}

TEST(IfsconvertTree, SkipsExistingOutputsUnlessOverwriting) {
    TempDir work;
    make_tree(work.file("in"));
    RunRequest request;
    request.directory = work.path;
    // Beside the inputs, and only the folder whose pictures all convert.
    request.arguments = {"in/sub", "--manifest", "m.jsonl"};
    ConvertRun run = run_convert(request);
    // Status 0 although the folder also holds clouds.ftt: a file that is not a picture does not
    // count as a failure.
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes first = read_file(work.file("in/sub/a.png"));
    ASSERT_TRUE(decode_png(first).ok);
    struct stat before;
    // The inode is kept because equal bytes would prove nothing: converting again gives the same
    // PNG. A new file renamed over the old one would have a different inode.
    ASSERT_EQ(stat(work.file("in/sub/a.png").c_str(), &before), 0);

    // A foreign file in the way is kept.
    write_file(work.file("in/sub/region_template.png"), std::string("mine"));
    run = run_convert(request);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("skipped in/sub/a.FIF: in/sub/a.png exists"), std::string::npos) << run.err;
    // Both are skipped because something exists at the output path. The planted "mine" is no PNG,
    // yet it is kept all the same.
    EXPECT_NE(run.err.find("0 converted, 2 skipped"), std::string::npos) << run.err;
    EXPECT_EQ(text_of(read_file(work.file("in/sub/region_template.png"))), "mine");
    struct stat after;
    ASSERT_EQ(stat(work.file("in/sub/a.png").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    // The manifest describes the existing files.
    for (const std::string &line : split_lines(text_of(read_file(work.file("m.jsonl"))))) {
        std::map<std::string, std::string> entry = parse_json_line(line);
        // Lines for files that are not pictures, such as the template, have no output to check.
        if (entry["status"] != "skipped") continue;
        const Bytes existing = read_file(work.file(entry["output"]));
        // For region_template.png this is the digest of the four bytes "mine": a skipped entry
        // describes the file found there, not the picture a conversion would have given.
        EXPECT_EQ(entry["sha256"], sha256_hex(existing.data(), existing.size()));
    }

    request.arguments.push_back("--overwrite");
    run = run_convert(request);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("2 converted, 0 skipped"), std::string::npos) << run.err;
    EXPECT_TRUE(decode_png(read_file(work.file("in/sub/region_template.png"))).ok);
    // Converting the same input again has to reproduce the first PNG byte for byte.
    EXPECT_EQ(read_file(work.file("in/sub/a.png")), first);
    EXPECT_TRUE(leftover_temporaries(work.file("in")).empty());
}

// A tree converted without --extract-sound: a second run with it adds the
// sounds and keeps the pictures.
TEST(IfsconvertTree, AddsMissingSoundsBesideExistingPictures) {
    TempDir work;
    make_tree(work.file("in"));
    RunRequest request;
    request.directory = work.path;
    // Two folders share one output folder, and the contents of each land directly in it:
    // in/sounds/noext becomes out/noext.png, without "sounds". This works only while no two of
    // their pictures map to the same name.
    request.arguments = {"-o", "out", "in/sounds", "in/sub"};
    ASSERT_EQ(run_convert(request).status, 0);
    struct stat before;
    ASSERT_EQ(stat(work.file("out/noext.png").c_str(), &before), 0);
    // The starting state matters: if the first run had already written the sound, the second would
    // prove nothing.
    ASSERT_FALSE(file_exists(work.file("out/noext.wav")));

    request.arguments.insert(request.arguments.begin(), {"--extract-sound", "--manifest", "m.jsonl"});
    const ConvertRun run = run_convert(request);
    EXPECT_EQ(run.status, 0) << run.err;
    // All three pictures count as skipped, the one that gains a sound included, so a sound added
    // on its own does not show up as a conversion.
    EXPECT_NE(run.err.find("0 converted, 3 skipped, 0 failed"), std::string::npos) << run.err;
    ifsdecode_result *sound = ifsdecode_sound_file(sample_path("region_sound.fif").c_str(), nullptr);
    ASSERT_NE(sound, nullptr);
    ASSERT_EQ(sound->code, 0);
    EXPECT_EQ(read_file(work.file("out/noext.wav")), Bytes(sound->data, sound->data + sound->size));
    free(sound);
    struct stat after;
    ASSERT_EQ(stat(work.file("out/noext.png").c_str(), &after), 0);
    // The same inode shows that the picture was left in place while its sound was added, not
    // written again with equal content.
    EXPECT_EQ(before.st_ino, after.st_ino);
    std::map<std::string, std::string> entry = parse_json_line(split_lines(text_of(read_file(work.file("m.jsonl"))))[0]);
    const Bytes png = read_file(work.file("out/noext.png"));
    EXPECT_EQ(entry["status"], "skipped");
    EXPECT_EQ(entry["sha256"], sha256_hex(png.data(), png.size()));
    // Width and digest must be filled in for a skipped picture too, although it was not converted
    // in this run.
    EXPECT_EQ(entry["width"], "192");
    EXPECT_EQ(entry["sound"], "out/noext.wav");
    EXPECT_TRUE(leftover_temporaries(work.file("out")).empty());
}

TEST(IfsconvertTree, RefusesCollisionsBeforeWritingAnything) {
    TempDir work;
    make_tree(work.file("in"));
    // This needs a file system that tells upper from lower case; otherwise the write would replace
    // a.FIF and there would be no collision in in/sub. Both names lead to in/sub/a.png or, with -o
    // out, to out/sub/a.png.
    write_file(work.file("in/sub/a.fif"), read_file(sample_path("fixed_coarse.fif")));  // beside a.FIF
    const std::vector<std::vector<std::string>> cases = {
        {"-o", "out", "in"},                     // a.fif and a.FIF in one folder
        {"-o", "out", "in/sub/a.fif", "in/a.fif"},  // two named files, one base name
        {"-o", "out", "in/deep", "./in/deep/"},  // one tree twice
        {"in/sub"},                              // beside the inputs as well
    };
    for (const std::vector<std::string> &arguments : cases) {
        RunRequest request;
        request.directory = work.path;
        request.arguments = arguments;
        // A manifest is asked for in every case, so its absence afterwards shows that collisions
        // are found before even the manifest is opened.
        request.arguments.push_back("--manifest=m.jsonl");
        const ConvertRun run = run_convert(request);
        EXPECT_EQ(run.status, 1) << arguments.back();
        EXPECT_NE(run.err.find("nothing written"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("would both be written to"), std::string::npos) << run.err;
        EXPECT_FALSE(file_exists(work.file("out")));
        EXPECT_FALSE(file_exists(work.file("m.jsonl")));
        // Matters most for the last case, which has no -o and would write beside the inputs.
        EXPECT_FALSE(file_exists(work.file("in/sub/a.png")));
    }
}

// The manifest is truncated when opened: it may be neither a picture (by
// any spelling) nor an output.
TEST(IfsconvertTree, RefusesAManifestThatWouldReplaceAPictureOrAnOutput) {
    TempDir work;
    make_tree(work.file("in"));
    // The bytes are kept for comparison after each case, since a picture opened as the manifest
    // would still exist but be cut to nothing.
    const Bytes picture = read_file(work.file("in/a.fif"));
    // The first case spells the same file differently, so comparing the path text would miss it.
    // In the second the picture is not named but found by walking the folder. In the third the
    // clash is with an output that does not exist yet.
    const std::vector<std::vector<std::string>> cases = {
        {"--manifest", "./in//a.fif", "in/a.fif"},
        {"--manifest", "in/a.fif", "in"},
        {"--manifest", "out/a.png", "-o", "out", "in/a.fif"},
    };
    for (const std::vector<std::string> &arguments : cases) {
        RunRequest request;
        request.directory = work.path;
        request.arguments = arguments;
        const ConvertRun run = run_convert(request);
        EXPECT_EQ(run.status, 1) << arguments[1];
        EXPECT_NE(run.err.find("nothing written: the manifest"), std::string::npos) << run.err;
        EXPECT_EQ(read_file(work.file("in/a.fif")), picture);
        EXPECT_FALSE(file_exists(work.file("out")));
        EXPECT_FALSE(file_exists(work.file("in/a.png")));
    }
}

// A name from an older system that is not UTF-8: the JSON text stands for
// its bytes read as Latin-1, and the companion members hold them exactly.
TEST(IfsconvertTree, NamesThatAreNotUtf8KeepTheirExactBytes) {
    TempDir work;
    mkdir(work.file("in").c_str(), 0777);
    // The byte 0xE9 opens a three-byte sequence in UTF-8, but a dot follows it, so the name is not
    // valid UTF-8. The file system has to accept such names for this test to run.
    write_file(work.file("in/caf\xe9.fif"), read_file(sample_path("fixed_fine.fif")));
    RunRequest request;
    request.directory = work.path;
    request.arguments = {"-o", "out", "--manifest", "m.jsonl", "in"};
    const ConvertRun run = run_convert(request);
    ASSERT_EQ(run.status, 0) << run.err;
    // The output on disk keeps the raw byte; only the JSON text is translated.
    EXPECT_TRUE(file_exists(work.file("out/caf\xe9.png")));
    const std::string line = split_lines(text_of(read_file(work.file("m.jsonl"))))[0];
    // The raw line is searched because parse_json_line would undo the escape and hide how it was
    // written. In the hex, 696e2f is "in/", 636166 is "caf", e9 is the odd byte and 2e666966 is
    // ".fif".
    EXPECT_NE(line.find("\"input\":\"in/caf\\u00e9.fif\",\"inputHex\":\"696e2f636166e92e666966\""), std::string::npos)
        << line;
    EXPECT_NE(line.find("\"outputHex\":\"6f75742f636166e92e706e67\""), std::string::npos) << line;
}

}  // namespace
