/* Converts a file with iconv(3) the way a streaming program does: the input
   arrives in pieces of a chosen size, a character cut at the end of a piece
   is given again with the next one, and the output goes through a buffer of
   a chosen size. Small sizes make every character meet a boundary.

   iconv-feed [-c] [-i BYTES] [-o BYTES] FROM TO [FILE]

   Exit status: 0 done, 1 bad input (the message names the byte offset),
   2 usage, file or descriptor errors. */
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* prog = "iconv-feed";
/* Kept for the life of the program, which may end at any error. */
static char *input, *out;
static iconv_t cd;

static void usage(void) {
    fprintf(stderr, "usage: %s [-c] [-i BYTES] [-o BYTES] FROM TO [FILE]\n", prog);
    exit(2);
}

static size_t parse_size(const char* text) {
    char* end = NULL;
    unsigned long long value = strtoull(text, &end, 10);
    if (end == text || *end != '\0' || value == 0) {
        fprintf(stderr, "%s: '%s' is not a size of at least 1 byte\n", prog, text);
        exit(2);
    }
    return (size_t)value;
}

static char* read_all(FILE* file, const char* name, size_t* size) {
    size_t cap = 1 << 16, len = 0;
    char* data = malloc(cap);
    for (;;) {
        if (data == NULL) {
            fprintf(stderr, "%s: %s: out of memory\n", prog, name);
            exit(2);
        }
        len += fread(data + len, 1, cap - len, file);
        if (len < cap) break;
        cap *= 2;
        data = realloc(data, cap);
    }
    if (ferror(file)) {
        fprintf(stderr, "%s: %s: read error: %s\n", prog, name, strerror(errno));
        exit(2);
    }
    *size = len;
    return data;
}

static void put(const char* data, size_t len) {
    if (len != 0 && fwrite(data, 1, len, stdout) != len) {
        fprintf(stderr, "%s: write error: %s\n", prog, strerror(errno));
        exit(2);
    }
}

int main(int argc, char** argv) {
    size_t in_piece = 1 << 16, out_size = 1 << 15;
    int drop = 0;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] != '\0'; ++arg) {
        if (strcmp(argv[arg], "-c") == 0) {
            drop = 1;
        } else if (strcmp(argv[arg], "-i") == 0 && arg + 1 < argc) {
            in_piece = parse_size(argv[++arg]);
        } else if (strcmp(argv[arg], "-o") == 0 && arg + 1 < argc) {
            out_size = parse_size(argv[++arg]);
        } else {
            usage();
        }
    }
    if (argc - arg != 2 && argc - arg != 3) usage();
    const char *from = argv[arg], *to = argv[arg + 1];
    const char* name = argc - arg == 3 ? argv[arg + 2] : "-";

    FILE* file = strcmp(name, "-") == 0 ? stdin : fopen(name, "rb");
    if (file == NULL) {
        fprintf(stderr, "%s: %s: %s\n", prog, name, strerror(errno));
        return 2;
    }
    size_t size = 0;
    input = read_all(file, name, &size);

    char target[256];
    snprintf(target, sizeof target, "%s%s", to, drop ? "//IGNORE" : "");
    cd = iconv_open(target, from);
    if (cd == (iconv_t)-1) {
        fprintf(stderr, "%s: cannot convert from %s to %s: %s\n", prog, from, target, strerror(errno));
        return 2;
    }
    out = malloc(out_size);
    if (out == NULL) {
        fprintf(stderr, "%s: out of memory\n", prog);
        return 2;
    }

    size_t done = 0, fed = 0; /* input consumed; input handed over so far */
    int more = 1;             /* hand over the next piece before the call */
    int dropped = 0;
    while (done < size) {
        if (more) fed = size - fed > in_piece ? fed + in_piece : size;
        char* in = input + done;
        size_t in_left = fed - done;
        char* o = out;
        size_t o_left = out_size;
        size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        int error = r == (size_t)-1 ? errno : 0;
        size_t used = (size_t)(in - (input + done));
        put(out, (size_t)(o - out));
        done += used;
        more = in_left == 0;
        if (error == 0 || (error == E2BIG && (used != 0 || o != out))) continue;
        if (error == E2BIG) {
            fprintf(stderr, "%s: %s: a character at byte %zu does not fit into %zu output bytes\n", prog, name, done,
                    out_size);
            return 2;
        }
        if (error == EILSEQ && drop && (used != 0 || o != out)) {
            /* //IGNORE reports what it dropped this way; stop only if stuck. */
            dropped = 1;
            continue;
        }
        if (error == EINVAL && fed < size) {
            more = 1; /* the cut character gets its rest with the next piece */
            continue;
        }
        if (error == EINVAL) {
            fprintf(stderr, "%s: %s: incomplete character at the end of the input, byte %zu\n", prog, name, done);
            return 1;
        }
        fprintf(stderr, "%s: %s: %s at byte %zu\n", prog, name, error == EILSEQ ? "illegal input" : strerror(error),
                done);
        return error == EILSEQ ? 1 : 2;
    }
    for (;;) {
        char* o = out;
        size_t o_left = out_size;
        size_t r = iconv(cd, NULL, NULL, &o, &o_left);
        int error = r == (size_t)-1 ? errno : 0;
        put(out, (size_t)(o - out));
        if (error == 0) break;
        if (error != E2BIG || o == out) {
            fprintf(stderr, "%s: %s: end of input: %s\n", prog, name, strerror(error));
            return 2;
        }
    }
    if (dropped) fprintf(stderr, "%s: %s: illegal input was dropped\n", prog, name);
    iconv_close(cd);
    free(out);
    free(input);
    return fflush(stdout) == 0 ? 0 : 2;
}
