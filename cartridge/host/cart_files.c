/* Writes the cartridge's files: `cart-files DIR` makes DIR/files (the tree that becomes the
   image's file system) and DIR/packed.raw (the text that is stored as data/packed.lz40). */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#endif

#include "testdata.h"

/* Returns 1 when the folder was made or already exists, so a second run into the same DIR goes on;
   any other failure prints errno's message and returns 0. */
static int make_folder(const char* path) {
#ifdef _WIN32
    int made = _mkdir(path);
#else
    int made = mkdir(path, 0777);
#endif
    if (made == 0 || errno == EEXIST) return 1;
    fprintf(stderr, "error: cannot create %s: %s\n", path, strerror(errno));
    return 0;
}

/* Returns 0 if the file cannot be opened, takes fewer than `length` bytes, or fails on close,
   where buffered bytes are actually flushed. */
static int write_file(const char* path, const u8* bytes, u32 length) {
    FILE* file = fopen(path, "wb");
    if (!file || fwrite(bytes, 1, length, file) != length || fclose(file) != 0) {
        fprintf(stderr, "error: cannot write %s\n", path);
        return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: cart-files DIR\n", stderr);
        return 2;
    }
    char path[4096];
    /* One static buffer, sized for the larger of the two contents, serves both generated files in
       turn. */
    static u8 buffer[FILE_PACKED_SIZE > FILE_PLAIN_SIZE ? FILE_PACKED_SIZE : FILE_PLAIN_SIZE];
    const char* root = argv[1];
    snprintf(path, sizeof path, "%s/files", root);
    /* mkdir makes no parents, so DIR comes before DIR/files, which comes before DIR/files/data. */
    if (!make_folder(root) || !make_folder(path)) return 1;
    snprintf(path, sizeof path, "%s/files/data", root);
    if (!make_folder(path)) return 1;

    make_random_bytes(buffer, FILE_PLAIN_SIZE, FILE_PLAIN_SEED);
    snprintf(path, sizeof path, "%s/files/" FILE_PLAIN_PATH, root);
    if (!write_file(path, buffer, FILE_PLAIN_SIZE)) return 1;

    snprintf(path, sizeof path, "%s/files/" FILE_README_PATH, root);
    /* The readme text is written without its terminating NUL. */
    if (!write_file(path, (const u8*)file_readme_text, (u32)strlen(file_readme_text))) return 1;

    /* Overwrites the plain bytes, which are already on disk. */
    make_text(buffer, FILE_PACKED_SIZE, FILE_PACKED_SEED);
    snprintf(path, sizeof path, "%s/packed.raw", root);
    if (!write_file(path, buffer, FILE_PACKED_SIZE)) return 1;
    return 0;
}
