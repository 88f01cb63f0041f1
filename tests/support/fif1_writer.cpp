/*
 * Encodes a picture into a tiled file held in memory, using the decoder's own code tables in
 * reverse so that tests can produce input for it. write_fif1 cuts the canvas into tiles and gives
 * each tile one Encoder, which codes its components in turn into five shared bit streams, one per
 * level. Within a component, blocks start at 16 luminance pixels; at each level a block either
 * becomes a leaf that copies a domain or splits into four smaller blocks for the next level. Tiles
 * are encoded before the header is written, because the header holds the largest transform counts.
 * The directory is filled in last, when the stream offsets are known.
 */
#include "support/fif1_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "engine/transform.h"
#include "progressive/code_tables.h"
#include "progressive/progressive_transforms.h"

namespace {

// Bit i of bits belongs to character i of the code pattern, so the first character is the lowest
// bit.
struct Code {
    uint32_t bits;
    int length;
};

// symbol -> shortest code, built from the decoder's listings.
const std::map<int, Code> &inverse_table(int table) {
    // Each table is built on first use and then kept, so references handed out to callers stay
    // valid for the whole run.
    static std::map<int, Code> tables[kCodeTableCount];
    static bool built[kCodeTableCount] = {};
    if (built[table]) return tables[table];
    const CodeListing *listing = code_listing(table);
    std::map<int, Code> &out = tables[table];
    // Several patterns or escapes can yield the same symbol. The strict comparison keeps the
    // shortest code, and the first one offered when lengths are equal.
    auto offer = [&](int symbol, Code code) {
        auto it = out.find(symbol);
        if (it == out.end() || it->second.length > code.length) out[symbol] = code;
    };
    for (int p = 0; p < listing->patternCount; ++p) {
        const char *bits = listing->patterns[p].bits;
        const int base = listing->patterns[p].base;
        int length = 0, stepBits = 0, hasSign = 0;
        for (; bits[length]; ++length) {
            // Each 'k' is a free bit of a step counter and 's' is a sign bit. The loops below
            // expand a pattern into every code it stands for: 1 << stepBits steps, doubled when
            // there is a sign.
            stepBits += bits[length] == 'k';
            hasSign |= bits[length] == 's';
        }
        for (int k = 0; k < (1 << stepBits); ++k)
            for (int sign = 0; sign <= hasSign; ++sign) {
                uint32_t code = 0;
                int stepBit = 0;
                for (int i = 0; i < length; ++i) {
                    uint32_t bit = bits[i] == '1';
                    // Step bits are taken lowest first. For example, pattern "1ks" with base 3,
                    // step 1 and the sign set gives the bits 1, 1, 1, so code 7 of length 3 for
                    // symbol -(3 + 5) = -8.
                    if (bits[i] == 'k') bit = (k >> stepBit++) & 1;
                    if (bits[i] == 's') bit = sign;
                    code |= bit << i;
                }
                int symbol = (stepBits == 0 && !hasSign) ? base : (sign ? -(base + 5 * k) : base + 5 * k);
                // Symbols from kFirstEscapeSymbol up are not values themselves. They announce
                // extra bits, so what gets offered is the value that those bits produce.
                if (symbol < kFirstEscapeSymbol) {
                    offer(symbol, Code{code, length});
                    continue;
                }
                for (int e = 0; e < listing->escapeCount; ++e) {
                    const EscapeSpec &fileSpec = listing->escapes[e];
                    if (fileSpec.symbol != symbol) continue;
                    // Without an entries list, the top extra bit is the sign and the rest count
                    // steps of 5. With n = 3 and base 5, r = 5 (binary 101) has the sign set and
                    // one step, which gives -10.
                    const int n = fileSpec.extraBits, signBit = 1 << (n - 1);
                    for (int r = 0; r < (1 << n); ++r) {
                        int value = fileSpec.entries ? fileSpec.entries[r]
                                                 : ((r & signBit) ? -(fileSpec.base + 5 * (r & (signBit - 1)))
                                                                  : fileSpec.base + 5 * (r & (signBit - 1)));
                        // The extra bits follow the prefix, so they go above its length bits, and
                        // the total length is what competes in offer.
                        offer(value, Code{code | (uint32_t(r) << length), length + n});
                    }
                }
            }
    }
    built[table] = true;
    return out;
}

// Smallest n with 2^n >= count, the width that holds the indices 0 to count - 1: 5 needs 3 bits,
// 256 needs 8, and 1 needs none. The 64-bit shift lets the loop end for counts above 2^31.
int bits_for(uint32_t count) {
    int n = 0;
    while ((uint64_t(1) << n) < count) ++n;
    return n;
}

// Divides by 2^shift, rounding towards minus infinity, while shifting only non-negative numbers:
// -5 with shift 1 becomes -((5 + 1) >> 1) = -3.
int64_t floor_shift(int64_t v, int shift) { return v >= 0 ? v >> shift : -((-v + (int64_t(1) << shift) - 1) >> shift); }

// x and y are relative to the tile, also for chroma, whose users divide by Component::d. value is
// the reconstructed brightness after coding, not the wanted one.
struct Block {
    int x, y, size, value;  // luminance units
};

// The numbers that go into the stream for one leaf. symmetry and contrast are relative to the
// entry's bases, not the final transform type and contrast index.
struct LeafChoice {
    int entry;  // 1-based among the applicable entries
    int index;
    int symmetry;
    int contrast;
};

// One component of one tile: original pixels, and its half-resolution means
// used to judge leaf candidates.
struct Component {
    // Points into the picture's own plane, so the picture must outlive the component.
    const uint8_t *pixels;  // top-left pixel of the tile component
    int stride;
    int width, height;  // component pixels
    int d;              // 1 luminance, 2 chroma
    int c;
    std::vector<int> half;  // width/2 x height/2 means
    int at(int x, int y) const { return pixels[size_t(y) * stride + x]; }
    int half_at(int x, int y) const {
        // Clamping repeats the border means for domains that reach outside the tile component, so
        // candidates may start at negative coordinates.
        const int p = width / 2, q = height / 2;
        x = std::clamp(x, 0, p - 1);
        y = std::clamp(y, 0, q - 1);
        return half[size_t(y) * p + x];
    }
};

// State for one tile. The writers, stats and transforms run on across its components, while
// sameSize is emptied after each one.
struct Encoder {
    const Fif1Options *options;
    const ProgressiveParams *params;
    int tileWidth, tileHeight;  // luminance pixels
    BitWriter *writers;
    Fif1Layout *stats;
    uint32_t transforms = 0;
    uint32_t hash = 0x9E3779B9u;

    // A xorshift step. It is deterministic, so the same picture and options give the same file; a
    // state of zero would stay zero.
    uint32_t next_hash() {
        hash ^= hash << 13;
        hash ^= hash >> 17;
        hash ^= hash << 5;
        return hash;
    }

    void emit(int level, int table, int symbol) {
        // A missing code stops the encoding at once, since skipping the symbol would shift
        // everything after it in the stream.
        if (!put_code(writers[level], table, symbol)) throw std::runtime_error("symbol not expressible");
    }

    // Difference d with saturate(reference - d) closest to wanted.
    static int best_difference(int table, int reference, int wanted) {
        // Only differences that the table can express are tried, and each is judged after
        // saturation. The symbols come in ascending order, so of equally good differences the
        // lowest wins.
        int best = 0, bestError = 1 << 30;
        for (int d : code_symbols(table)) {
            const int error = std::abs(saturate(reference - d) - wanted);
            if (error < bestError) {
                bestError = error;
                best = d;
            }
        }
        return best;
    }

    int block_mean(const Component &comp, const Block &b) const {
        const int x0 = b.x / comp.d, y0 = b.y / comp.d, n = b.size / comp.d;
        int sum = 0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) sum += comp.at(x0 + i, y0 + j);
        // Adding half the area rounds to nearest: a sum of 10 over 2 x 2 pixels gives (10 + 2) / 4
        // = 3.
        return (sum + n * n / 2) / (n * n);
    }

    int wanted_value(const Component &comp, const Block &b) const {
        // With negative flatness every block splits down to single pixels. A first child takes
        // over its parent's value uncoded, so a block must aim at its top-left pixel, which
        // inherits that value through all the levels.
        if (options->flatness < 0) return comp.at(b.x / comp.d, b.y / comp.d);
        return block_mean(comp, b);
    }

    bool flat(const Component &comp, const Block &b) const {
        const int mean = block_mean(comp, b);
        const int x0 = b.x / comp.d, y0 = b.y / comp.d, n = b.size / comp.d;
        // One pixel further from the mean than flatness is enough to make the block split.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                if (std::abs(comp.at(x0 + i, y0 + j) - mean) > options->flatness) return false;
        return true;
    }

    // Squared error, on the half-resolution means, of one candidate leaf.
    int64_t leaf_error(const Component &comp, const ProgressiveTransform &t) const {
        const int n = t.size / 2;
        // Bit 3 of the type selects a domain of the block's own size; the low three bits are the
        // symmetry.
        const bool sameSizeDomain = t.transformType & 8;
        const int s = t.transformType & 7;
        std::vector<int> samples(size_t(n) * n);
        int64_t sum = 0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                int u, w;
                map_symmetry(s, n, i, j, &u, &w);
                int sample;
                if (sameSizeDomain) {
                    sample = comp.half_at(t.domainX + u, t.domainY + w);
                } else {
                    // The domain is twice as wide as the block here, so each sample is the sum of
                    // a 2 x 2 group, four times the scale of a same-size sample. The sum is kept
                    // undivided and the larger shift below makes up for it.
                    const int cx = 2 * u + t.domainX, cy = 2 * w + t.domainY;
                    sample = comp.half_at(cx, cy) + comp.half_at(cx + 1, cy) + comp.half_at(cx, cy + 1) +
                             comp.half_at(cx + 1, cy + 1);
                }
                samples[size_t(j) * n + i] = sample;
                sum += sample;
            }
        const int64_t area = int64_t(n) * n;
        const int mean = int((sum + area / 2) / area);
        // Contrast factors have 16 fraction bits, and the two further bits divide the sums of
        // four. Half a unit is added to the product before the flooring shift, which rounds to
        // nearest.
        const int shift = sameSizeDomain ? 16 : 18;
        int64_t error = 0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int64_t difference = samples[size_t(j) * n + i] - mean;
                const int64_t product = int64_t(kContrastFactors[t.contrastIndex]) * difference +
                                        (int64_t(1) << (shift - 1));
                // Only the deviation from the domain's mean is scaled; the block's coded value
                // supplies the brightness. A flat domain therefore reproduces that value exactly.
                const int value = saturate(int32_t(floor_shift(product, shift)) + t.brightness);
                const int target = comp.half_at(t.x / 2 + i, t.y / 2 + j);
                error += int64_t(value - target) * (value - target);
            }
        return error;
    }

    // Domain candidates (index, domainX, domainY) of one leaf under its mode.
    std::vector<std::array<int, 3>> domain_candidates(const Component &comp, const Fif1Entry &entry,
                                                      const ProgressiveTransform &t, int lumaSize) const {
        std::vector<std::array<int, 3>> out;
        // The domain spans t.size half-resolution pixels and the block t.size / 2, so starting
        // t.size / 4 earlier shares the centre. A block at 16 of size 8 covers 8 to 11, and its
        // domain at zero offset covers 6 to 13.
        if (entry.mode == kModeCentred) {
            for (int i = 0; i <= 60; ++i)
                out.push_back({i, t.x / 2 - t.size / 4 + kCentredOffsets[i][0],
                               t.y / 2 - t.size / 4 + kCentredOffsets[i][1]});
        } else if (entry.mode == kModeNearby) {
            // The table choice must match the one used when the index is emitted. Offsets without
            // a code in that table are left out, so emit cannot fail on a chosen index.
            const int table = lumaSize == 8 ? 9 : 8;
            const auto &codes = inverse_table(table);
            for (int i = 0; i < 32; ++i)
                if (codes.count(i)) out.push_back({i, t.x / 2 + kNearbyOffsets[i][0], t.y / 2 + kNearbyOffsets[i][1]});
        } else {
            const int step = comp.c == 0 ? params->lumaDomainStep : params->chromaDomainStep;
            // Steps are in luminance pixels and domains in half-resolution component pixels, hence
            // the division by 2 for luminance and by 4 for chroma. Steps of 2 and 4 both give a
            // spacing of 1.
            const int spacing = comp.c == 0 ? params->lumaDomainStep / 2 : params->chromaDomainStep / 4;
            // Rounds up, so a 32-pixel side with step 2 has 16 columns. The index is row-major
            // over this full grid, although the loops below visit only positions near the block to
            // keep the search short.
            const int columns = (tileWidth - 1 + step) / step, rows = (tileHeight - 1 + step) / step;
            const int n = t.size / 2, stride = std::max(1, n / 2);
            for (int gy = std::max(0, t.y / 2 - n); gy <= std::min(rows - 1, t.y / 2 + n); gy += stride)
                for (int gx = std::max(0, t.x / 2 - n); gx <= std::min(columns - 1, t.x / 2 + n); gx += stride)
                    out.push_back({gy * columns + gx, gx * spacing, gy * spacing});
        }
        return out;
    }

    LeafChoice choose_leaf(const Component &comp, const std::vector<const Fif1Entry *> &kept, int entry,
                           const Block &b, ProgressiveTransform *leaf) {
        // entry counts from 1 because 0 means split in the block codes.
        const Fif1Entry &e = *kept[entry - 1];
        const int symmetryCount = progressive_value_code(uint32_t(e.symmetryCountCode));
        const int symmetryBase = progressive_value_code(uint32_t(e.symmetryBaseCode));
        const int contrastCount = progressive_value_code(uint32_t(e.contrastCountCode));
        const int contrastBase = progressive_value_code(uint32_t(e.contrastBaseCode));
        const int startType = e.mode == kModeNearby ? 8 : 0;
        // Cuts the entry's ranges so that the transform type stays at most 15 and the contrast
        // index at most 12, even when base plus count would go further.
        const int symmetryChoices = std::min(symmetryCount, 16 - startType - symmetryBase);
        const int contrastChoices = std::min(contrastCount, 13 - contrastBase);
        if (symmetryChoices < 1 || contrastChoices < 1) throw std::runtime_error("entry allows no leaf");
        auto domains = domain_candidates(comp, e, *leaf, b.size);
        if (domains.empty()) throw std::runtime_error("no domain candidate");
        LeafChoice best{entry, domains[0][0], 0, 0};
        ProgressiveTransform candidate = *leaf;
        auto apply = [&](const std::array<int, 3> &domain, int s, int c) {
            candidate.domainX = domain[1];
            candidate.domainY = domain[2];
            candidate.transformType = startType + symmetryBase + s;
            candidate.contrastIndex = contrastBase + c;
        };
        // Without a search the leaf is valid but arbitrary. Braced initialisers are evaluated left
        // to right, so the draws have a fixed order: domain, symmetry, contrast.
        if (!options->searchLeaves) {
            const size_t pick = next_hash() % domains.size();
            best = LeafChoice{entry, domains[pick][0], int(next_hash() % symmetryChoices),
                              int(next_hash() % contrastChoices)};
            apply(domains[pick], best.symmetry, best.contrast);
            *leaf = candidate;
            return best;
        }
        int64_t bestError = INT64_MAX;
        std::array<int, 3> bestDomain = domains[0];
        for (const auto &domain : domains)
            for (int s = 0; s < symmetryChoices; ++s)
                for (int c = 0; c < contrastChoices; ++c) {
                    apply(domain, s, c);
                    const int64_t error = leaf_error(comp, candidate);
                    // The strict comparison keeps the first of equally good candidates, so the
                    // result depends only on the loop order.
                    if (error < bestError) {
                        bestError = error;
                        best = LeafChoice{entry, domain[0], s, c};
                        bestDomain = domain;
                    }
                }
        // candidate still holds the last combination tried, so the best one has to be applied
        // again before it is returned.
        apply(bestDomain, best.symmetry, best.contrast);
        *leaf = candidate;
        return best;
    }

    // Same-size leaves of the component being encoded, for counting cycles.
    std::vector<ProgressiveTransform> sameSize;

    // Tests whether the domain of a touches the block of b, both in half-resolution pixels and as
    // half-open ranges, so areas that merely share an edge do not count.
    static bool domain_overlaps(const ProgressiveTransform &a, const ProgressiveTransform &b) {
        const int n = a.size / 2, m = b.size / 2;
        return a.domainX < b.x / 2 + m && b.x / 2 < a.domainX + n && a.domainY < b.y / 2 + m &&
               b.y / 2 < a.domainY + n;
    }

    // Counts pairs in which each leaf's domain reads the other's block. The list must be emptied
    // per component, since U and V use the same coordinates and would otherwise be paired with
    // each other.
    void count_mutual_pairs() {
        for (size_t a = 0; a < sameSize.size(); ++a)
            for (size_t b = a + 1; b < sameSize.size(); ++b)
                if (domain_overlaps(sameSize[a], sameSize[b]) && domain_overlaps(sameSize[b], sameSize[a]))
                    stats->mutualSameSizePairs++;
        sameSize.clear();
    }

    void encode_component(const Component &comp) {
        // A chroma pixel covers two luminance units, so halving from 16 reaches a single pixel one
        // level earlier: size 2 after level 3, against size 1 after level 4 for luminance.
        const int lastLevel = comp.c == 0 ? 4 : 3;
        // Whole 16-pixel blocks only, so tile sides are expected to be multiples of 16.
        const int across = tileWidth / 16;
        const int count0 = across * (tileHeight / 16);
        std::vector<Block> list(static_cast<size_t>(count0));
        const int level0Table = comp.c == 0 ? 4 : 5;
        for (int b = 0; b < count0; ++b) {
            Block block{(b % across) * 16, (b / across) * 16, 16, 0};
            int prediction = 128;
            // Predicts from the block above, in the first row from the block to the left, and from
            // 128 for the very first. With two blocks across, blocks 1 and 2 both use block 0, and
            // block 3 uses block 1.
            if (b >= across) prediction = list[size_t(b - across)].value;
            else if (b > 0) prediction = list[size_t(b - 1)].value;
            const int d = best_difference(level0Table, prediction, wanted_value(comp, block));
            emit(0, level0Table, d);
            // Stores what the coded difference really yields, so later predictions start from the
            // reconstructed value and coding errors do not pile up.
            block.value = saturate(prediction - d);
            list[size_t(b)] = block;
        }
        uint32_t leafCounter = 0;
        for (int level = 1; level <= lastLevel && !list.empty(); ++level) {
            std::vector<const Fif1Entry *> kept;
            for (int e = 0; e < params->entryCount[level]; ++e) {
                const Fif1Entry &entry = options->levels[level - 1][size_t(e)];
                // Mask 1 keeps an entry for luminance only and mask 2 for chroma only. Entry
                // numbers in the stream count the entries left after this filter, so the same
                // number can mean different entries for the two kinds.
                if (entry.componentMask != (comp.c == 0 ? 2 : 1)) kept.push_back(&entry);
            }
            const int j = int(kept.size());
            const int size = list[0].size;
            // All blocks of a level have the same size, so the first one decides the table. With
            // tables 3 and 0 (sizes 16 and 2) only the first entry is used for leaves.
            const int splitTable = size == 16 ? 3 : size == 8 ? 2 : size == 4 ? 1 : 0;
            const int maxEntry = (splitTable == 0 || splitTable == 3) ? std::min(j, 1) : j;
            std::vector<int> codes(list.size());
            for (size_t b = 0; b < list.size(); ++b) {
                // With no applicable entry a block has to split. Flat blocks take the entries in
                // rotation, and the counter runs on across levels so that the entries get used in
                // turn.
                const bool split = j == 0 || options->flatness < 0 || !flat(comp, list[b]);
                codes[b] = split ? 0 : 1 + int(leafCounter++ % uint32_t(maxEntry));
            }
            // Four blocks share one symbol with two bits each, which leaves room for entry numbers
            // 1 to 3: codes 1, 0, 2, 0 give 1 + (2 << 4) = 33. The block count must be a multiple
            // of four; children arrive in fours, so level 1 is where the tile size decides it.
            for (size_t g = 0; g < list.size(); g += 4) {
                int symbol = 0;
                for (int i = 0; i < 4; ++i) symbol |= codes[g + size_t(i)] << (2 * i);
                emit(level, splitTable, symbol);
            }
            std::vector<Block> children;
            for (size_t b = 0; b < list.size(); ++b) {
                if (codes[b] != 0) continue;
                const Block &parent = list[b];
                const int h = parent.size / 2;
                const int table = comp.c == 0 ? (parent.size >= 8 ? 4 : 6)
                                              : (parent.size == 16 ? 5 : parent.size == 8 ? 4 : 6);
                // The first child takes over the parent's value and costs no bits; the other three
                // are coded as differences from it. This order is also the order in which the next
                // level groups them into symbols.
                Block child[4] = {{parent.x, parent.y, h, parent.value},
                                  {parent.x + h, parent.y, h, 0},
                                  {parent.x, parent.y + h, h, 0},
                                  {parent.x + h, parent.y + h, h, 0}};
                for (int c = 1; c < 4; ++c) {
                    const int d = best_difference(table, parent.value, wanted_value(comp, child[c]));
                    emit(level, table, d);
                    child[c].value = saturate(parent.value - d);
                }
                children.insert(children.end(), child, child + 4);
            }
            std::vector<LeafChoice> leaves;
            // Domains are written entry by entry and, within an entry, in block order. They follow
            // the split symbols and child differences of the whole level.
            for (int e = 1; e <= j; ++e)
                for (size_t b = 0; b < list.size(); ++b) {
                    if (codes[b] != e) continue;
                    const Block &block = list[b];
                    // Leaves are in component pixels, so chroma blocks are halved here.
                    ProgressiveTransform leaf{block.x / comp.d, block.y / comp.d, block.size / comp.d, block.value,
                                              0, 0, 0, 0};
                    LeafChoice choice = choose_leaf(comp, kept, e, block, &leaf);
                    const Fif1Entry &entry = *kept[size_t(e - 1)];
                    if (entry.mode == kModeCentred) emit(level, 7, choice.index);
                    else if (entry.mode == kModeNearby) emit(level, block.size == 8 ? 9 : 8, choice.index);
                    else {
                        const int step = comp.c == 0 ? params->lumaDomainStep : params->chromaDomainStep;
                        // The index width depends on this tile's own size, so clipped tiles at the
                        // border may use fewer bits. A 32 x 32 tile with step 2 has 16 x 16 = 256
                        // positions and takes 8 bits.
                        const uint32_t positions = uint32_t(((tileWidth - 1 + step) / step) *
                                                            ((tileHeight - 1 + step) / step));
                        put_bits(writers[level], uint32_t(choice.index), bits_for(positions));
                    }
                    stats->transformsByMode[entry.mode == kModeNearby ? 0 : entry.mode == kModeCentred ? 1 : 2]++;
                    if (leaf.transformType & 8) {
                        stats->sameSizeTransforms++;
                        sameSize.push_back(leaf);
                    }
                    leaves.push_back(choice);
                }
            // The symmetries of all leaves come first, then all contrasts, both in the order the
            // domains were written. The width follows the entry's full count, not the range cut in
            // choose_leaf, and a count of 1 writes no bits.
            for (int pass = 0; pass < 2; ++pass)
                for (const LeafChoice &leaf : leaves) {
                    const Fif1Entry &entry = *kept[size_t(leaf.entry - 1)];
                    const int count =
                        progressive_value_code(uint32_t(pass == 0 ? entry.symmetryCountCode : entry.contrastCountCode));
                    const int value = pass == 0 ? leaf.symmetry : leaf.contrast;
                    put_bits(writers[level], uint32_t(value), bits_for(uint32_t(count)));
                }
            transforms += uint32_t(leaves.size());
            // The split blocks' children become the next level's list. If there are none the loop
            // ends early, and after the last level they are single pixels whose values are already
            // coded.
            list.swap(children);
        }
    }
};

Component make_component(const Fif1Picture &picture, int c, int x0, int y0, int w, int h) {
    Component comp;
    comp.c = c;
    comp.d = c == 0 ? 1 : 2;
    comp.width = w / comp.d;
    comp.height = h / comp.d;
    if (c == 0) {
        comp.stride = picture.canvasWidth;
        comp.pixels = picture.y.data() + size_t(y0) * comp.stride + x0;
    } else {
        comp.stride = picture.canvasWidth / 2;
        const Bytes &plane = c == 1 ? picture.u : picture.v;
        // Chroma planes have half the width and height, so a tile at 32, 32 starts at 16, 16
        // there.
        comp.pixels = plane.data() + size_t(y0 / 2) * comp.stride + x0 / 2;
    }
    const int p = comp.width / 2, q = comp.height / 2;
    comp.half.resize(size_t(p) * q);
    for (int j = 0; j < q; ++j)
        for (int i = 0; i < p; ++i)
            comp.half[size_t(j) * p + i] = (comp.at(2 * i, 2 * j) + comp.at(2 * i + 1, 2 * j) +
                                            comp.at(2 * i, 2 * j + 1) + comp.at(2 * i + 1, 2 * j + 1) + 2) / 4;
    return comp;
}

// Packs an entry into the 24 bits that the file stores. Component mask 3, symmetry codes 2 and 0
// and contrast codes 3 and 2 give 0x2302C0 plus the mode.
uint32_t entry_field(const Fif1Entry &e) {
    return uint32_t(e.mode & 0x3F) | uint32_t(e.componentMask & 3) << 6 | uint32_t(e.symmetryCountCode & 15) << 8 |
           uint32_t(e.symmetryBaseCode & 15) << 12 | uint32_t(e.contrastCountCode & 15) << 16 |
           uint32_t(e.contrastBaseCode & 15) << 20;
}

// Compares the packed form, so entries that would be written as the same bytes count as equal.
bool same_entries(const std::vector<Fif1Entry> &a, const std::vector<Fif1Entry> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (entry_field(a[i]) != entry_field(b[i])) return false;
    return true;
}

}  // namespace

bool put_code(BitWriter &writer, int table, int symbol) {
    const auto &codes = inverse_table(table);
    auto it = codes.find(symbol);
    if (it == codes.end()) return false;
    put_bits(writer, it->second.bits, it->second.length);
    return true;
}

// The symbols come out of a sorted map in ascending order, which settles ties in best_difference.
const std::vector<int> &code_symbols(int table) {
    static std::vector<int> symbols[kCodeTableCount];
    std::vector<int> &out = symbols[table];
    if (out.empty())
        for (const auto &entry : inverse_table(table)) out.push_back(entry.first);
    return out;
}

double psnr(const uint8_t *a, const uint8_t *b, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    // Identical data would divide by zero, so it gets a fixed 99, as does a count of zero. If
    // every byte is off by one, the result is about 48.1.
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(count) / sum);
}

Bytes write_fif1(const Fif1Picture &picture, const Fif1Options &optionsIn, Fif1Layout *layoutOut) {
    Fif1Options options = optionsIn;
    // Each of the four levels gets at least one entry; the filled-in one has component mask 3, so
    // it serves luminance and chroma alike.
    for (auto &level : options.levels)
        if (level.empty()) level.push_back(Fif1Entry{kModeGrid, 3, 1, 0, 1, 4});
    const int cw = picture.canvasWidth, ch = picture.canvasHeight;
    // A tile side of zero means the full canvas side, so by default there is a single tile.
    const int tw = options.tileWidth ? options.tileWidth : cw, th = options.tileHeight ? options.tileHeight : ch;
    const uint32_t width = options.width ? options.width : uint32_t(cw);
    const uint32_t height = options.height ? options.height : uint32_t(ch);
    // Rounds up, so a partial tile at the right or bottom still counts; its size is clipped to the
    // canvas below.
    const int across = (cw + tw - 1) / tw, down = (ch + th - 1) / th;
    const uint32_t tiles = uint32_t(across * down);

    ProgressiveParams params{};
    params.lumaDomainStep = 2;
    params.chromaDomainStep = 4;
    for (int k = 1; k < 5; ++k) params.entryCount[k] = int(options.levels[k - 1].size());

    Fif1Layout layout;
    layout.tileCount = tiles;
    // Level streams per tile, luminance then U then V in each.
    std::vector<std::array<Bytes, 5>> streams(tiles);
    for (uint32_t t = 0; t < tiles; ++t) {
        const int x0 = int(t % uint32_t(across)) * tw, y0 = int(t / uint32_t(across)) * th;
        const int w = std::min(tw, cw - x0), h = std::min(th, ch - y0);
        BitWriter writers[5];
        Encoder encoder{&options, &params, w, h, writers, &layout, 0, 0x9E3779B9u, {}};
        // Multiplying by an odd number is reversible in 32 bits, so different tiles start from
        // different states; tile 0 keeps the base value.
        encoder.hash ^= t * 2654435761u;
        uint32_t luma = 0;
        for (int c = 0; c < (picture.colour ? 3 : 1); ++c) {
            encoder.encode_component(make_component(picture, c, x0, y0, w, h));
            encoder.count_mutual_pairs();
            // transforms runs on over the components, so the luminance share has to be read before
            // U and V are added.
            if (c == 0) luma = encoder.transforms;
        }
        layout.largestLumaTransforms = std::max(layout.largestLumaTransforms, luma);
        layout.largestTransforms = std::max(layout.largestTransforms, encoder.transforms);
        for (int k = 0; k < 5; ++k) streams[t][size_t(k)] = writers[k].bytes;
    }
    // Limits given in the options replace the measured ones. The measured primary limit is at
    // least 1, and the measured aggregate limit is never below the primary one.
    const uint32_t primary = options.primaryLimit ? options.primaryLimit : std::max(1u, layout.largestLumaTransforms);
    const uint32_t aggregate =
        options.aggregateLimit ? options.aggregateLimit : std::max(primary, layout.largestTransforms);

    Bytes file;
    put_text(file, std::string("FIF\x01", 4));
    put_u8(file, 0x75);
    put_u8(file, 0x00);
    put_u32le(file, width);
    put_u32le(file, height);
    put_u16le(file, 0);  // header size, set below
    put_u32le(file, 0);  // file size, set below
    put_u32le(file, picture.colour ? 0x00565545 : 0x59);
    put_u32le(file, picture.colour ? 0x00524742 : 0x59);
    put_u16le(file, 1);
    put_u16le(file, uint32_t(cw));
    put_u16le(file, uint32_t(ch));
    put_u8(file, 2);
    put_u8(file, 4);
    put_u8(file, 4);
    put_u8(file, 5);
    put_u16le(file, uint32_t(tw));
    put_u16le(file, uint32_t(th));
    put_u32le(file, primary);
    put_u32le(file, aggregate);
    put_u8(file, 0x10);
    put_u8(file, options.palette ? 4 : 3);
    put_u8(file, 0);
    put_u8(file, 0);
    put_u8(file, 0);
    put_u8(file, uint32_t(options.quality));

    layout.vendorChunk = file.size();
    put_u8(file, 0xC0);
    put_u16le(file, 2);
    put_u16le(file, 0x0102);
    if (options.palette) {
        // Two entries of 5/6/5 bits.
        put_u8(file, 0x31);
        // The length counts the bytes after itself: 2 for the entry count, 3 for the bit widths
        // and 4 for the two entries.
        put_u16le(file, 9);
        put_u16le(file, 2);
        put_u8(file, 5);
        put_u8(file, 6);
        put_u8(file, 5);
        put_u32le(file, 0x1234F81F);
    }
    layout.outputSizeChunk = file.size();
    put_u8(file, 0xFF);
    put_u16le(file, 16);
    put_text(file, std::string("FTU\0\x01\x01\x08\0", 8));
    put_u32le(file, width);
    put_u32le(file, height);
    layout.directoryChunk = file.size();
    put_u8(file, 0x03);
    // Five level starts of 4 bytes, then five stream offsets of 4 bytes for each tile, so four
    // tiles take 20 + 80 = 100 bytes. The space is reserved as zeros until the offsets are known.
    put_u16le(file, 20 + 20 * tiles);
    const size_t directory = file.size();
    file.resize(file.size() + 20 + 20 * size_t(tiles));
    layout.headerSize = file.size();

    std::vector<std::array<uint32_t, 5>> offsets(tiles);
    for (int k = 0; k < 5; ++k) {
        // Level 1 has no earlier descriptor to share. Each level compares itself with the one
        // before, so a run of equal levels points at the first one's descriptor, while the streams
        // are still written separately for every level.
        const bool shared =
            k >= 2 && options.shareDescriptors && same_entries(options.levels[k - 1], options.levels[k - 2]);
        if (k == 0) {
            layout.levelStart[0] = uint32_t(file.size());
        } else if (shared) {
            layout.levelStart[k] = layout.levelStart[k - 1];
        } else {
            layout.levelStart[k] = uint32_t(file.size());
            put_u8(file, uint32_t(options.levels[k - 1].size()));
            for (const Fif1Entry &e : options.levels[k - 1]) {
                const uint32_t field = entry_field(e);
                put_u8(file, field & 0xFF);
                put_u8(file, (field >> 8) & 0xFF);
                put_u8(file, field >> 16);
            }
        }
        for (uint32_t t = 0; t < tiles; ++t) {
            // Offsets count from the start of the file. An empty stream still gets one, equal to
            // that of the stream after it in the same level.
            offsets[t][size_t(k)] = uint32_t(file.size());
            file.insert(file.end(), streams[t][size_t(k)].begin(), streams[t][size_t(k)].end());
        }
    }
    // Tile offsets are grouped by level, not by tile: with four tiles, level 2 of tile 1 lies at
    // 20 + 4 * (2 * 4 + 1) = 56 in the directory.
    for (int k = 0; k < 5; ++k) {
        set_u32le(file, directory + 4 * size_t(k), layout.levelStart[k]);
        for (uint32_t t = 0; t < tiles; ++t)
            set_u32le(file, directory + 20 + 4 * (size_t(k) * tiles + t), offsets[t][size_t(k)]);
    }
    // Fills the two placeholders at the front, which follow 4 + 1 + 1 + 4 + 4 = 14 bytes. The file
    // size can only be set here, after the last stream has been appended.
    set_u16le(file, 14, uint32_t(layout.headerSize));
    set_u32le(file, 16, uint32_t(file.size()));
    if (layoutOut) *layoutOut = layout;
    return file;
}
