/* match_table.h -- matches found ahead of the compressor
 *
 * Not part of zlib: added for quorvel (see ../README.quorvel). A caller that has
 * worked out, for a run of stream positions, what longest_match() would
 * return hands the results to the compressor, which then uses them instead of
 * walking its hash chains, and keeps no chains while they answer every
 * search. Only results that are known to equal the walk's are stored, so the
 * compressed bytes do not change.
 */
#ifndef MATCH_TABLE_H
#define MATCH_TABLE_H

#ifdef __cplusplus
extern "C" {
#endif

#define MATCH_UNKNOWN 0xFFFF

/* The walk's result at one position, for the full chain (max_chain) and the
 * quartered chain used once a good match is in hand: the length found (0..258;
 * MATCH_UNKNOWN when the table does not know it) and its distance. */
typedef struct match_entry_s {
    unsigned short full_len, reduced_len;
    unsigned short full_dist, reduced_dist;
} match_entry;

typedef struct match_table_s {
    unsigned long long first;  /* stream position (total_in) of entries[0] */
    unsigned long long count;
    unsigned max_chain;        /* the settings the entries were found for */
    unsigned nice_match;
    const match_entry *entries;
    /* NULL: entries[i] holds the result for position first + i. Otherwise
     * only some positions have one, and the table holds them in order: bit
     * i % 64 of known[i / 64] is set where position first + i has one, which
     * is entries[rank[i / 64] + the set bits of known[i / 64] below i % 64].
     * rank[i / 64] need only be right where known[i / 64] is not 0. A
     * position the table covers but holds no result for is searched by the
     * compressor itself. */
    const unsigned long long *known;
    const unsigned *rank;
    /* With known: bit i % 64 of empty[i / 64] set where position first + i
     * finds no match on either chain, which takes no entry; NULL if none. */
    const unsigned long long *empty;
} match_table;

#ifdef ZLIB_H
/* The table stays the caller's and must outlive its use; NULL removes it. */
int ZEXPORT z_deflateSetMatchTable(z_streamp strm, const match_table *table);
/* From now on the compressor leaves the stream's Adler-32 to the caller, who
 * must set strm->adler to it before the stream ends. */
int ZEXPORT z_deflateAdlerOutside(z_streamp strm);
#endif

#ifdef __cplusplus
}
#endif

#endif
