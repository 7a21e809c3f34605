/* The build fails here if libisofs' struct iso_stream is not laid out as
   the copy the content streams use. */
#include <stddef.h>
#include <stdint.h>

#define LIBISOFS_WITHOUT_LIBBURN 1
#include <libisofs.h>

#include "medium/src/image/stream_layout.h"

_Static_assert(sizeof(struct iso_stream) == sizeof(struct medium_stream_layout),
               "libisofs' struct iso_stream changed size");
_Static_assert(offsetof(struct iso_stream, class) == offsetof(struct medium_stream_layout, iface),
               "libisofs' struct iso_stream moved its interface");
_Static_assert(offsetof(struct iso_stream, refcount) == offsetof(struct medium_stream_layout, refcount),
               "libisofs' struct iso_stream moved its reference count");
_Static_assert(offsetof(struct iso_stream, data) == offsetof(struct medium_stream_layout, data),
               "libisofs' struct iso_stream moved its data");
