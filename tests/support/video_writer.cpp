/*
 * Serialises header fields and records into one byte vector; both header kinds come to 66 bytes,
 * because the 32-byte title plus the 4-byte terminal frame fills the same space as the 36-byte
 * title.
 */
#include "support/video_writer.h"

Bytes video_header(const VideoHeaderFields &fields) {
    Bytes out;
    put_text(out, std::string("FTC", 3));
    put_u8(out, 0);
    for (uint8_t b : fields.version) put_u8(out, b);
    put_u16le(out, fields.width);
    put_u16le(out, fields.height);
    for (uint8_t b : fields.workspace) put_u8(out, b);
    const size_t titleLength = fields.compactAffine ? 32 : 36;
    for (size_t i = 0; i < titleLength; ++i)
        put_u8(out, i < fields.title.size() ? static_cast<uint8_t>(fields.title[i]) : 0);
    if (fields.compactAffine) put_u32le(out, fields.terminalFrame);
    put_u8(out, fields.fps);
    put_u8(out, fields.encoderField);
    return out;
}

void append_video_record(Bytes &file, const VideoRecord &record) {
    put_u16le(file, record.length);
    put_u16le(file, record.flags);
    // The flag word already supplies two of the length bytes, so filler starts at 2: length 12
    // adds 10 bytes, and lengths 0 to 2 add none.
    for (uint32_t i = 2; i < record.length; ++i) put_u8(file, static_cast<uint8_t>(i * 7));
}

Bytes video_file(const VideoHeaderFields &fields, const std::vector<VideoRecord> &records) {
    Bytes out = video_header(fields);
    for (const VideoRecord &record : records) append_video_record(out, record);
    return out;
}
