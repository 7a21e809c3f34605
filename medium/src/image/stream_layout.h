/* libisofs' IsoStream as C++ can name it: libisofs.h hides the struct from
   C++, one of its members being named "class". Shared by C and C++;
   stream_layout.c checks, when it is built, that it matches the installed
   library's struct member for member. */
#ifndef MEDIUM_SRC_STREAM_LAYOUT_H_
#define MEDIUM_SRC_STREAM_LAYOUT_H_

struct medium_stream_layout {
  IsoStreamIface* iface;
  int refcount;
  void* data;
};

#endif
