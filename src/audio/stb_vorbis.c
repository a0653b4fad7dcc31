/* The Ogg Vorbis decoder's implementation, built once for VorbisFile; its asserts are left out
   in every build, as in the program's release builds. */
#define STB_VORBIS_NO_PUSHDATA_API
#define STB_VORBIS_NO_STDIO
#include <stb/stb_vorbis.h>
