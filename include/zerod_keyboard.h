// The keyboard path: how a browser hands the edits of a protected input field to the protection
// engine instead of to the page. The browser offers it as a table of functions that the engine
// asks for with NPN_GetValue(npp, NPNVzerodKeyboard, &pTable) (a `const ZerodKeyboard*`).
//
//   engine                                   browser
//   protect(npp, field, &sink)   ------->    starts guarding the field: its key, input,
//                                            clipboard and drag events reach no page
//                                            listener; the field shows one placeholder
//                                            (U+2022) per character held
//        sink.edit(field, 0, 0, value)  <--  the field's value at that moment
//        sink.edit(field, s, e, text)   <--  each edit of the user (or a value set
//                                            another way: autofill, page script)
//   reset(npp, field)            ------->    the engine emptied its text: the field is emptied
//   unprotect(npp, field)        ------->    the guard ends; the field is emptied
//
// Positions are code points of the held text (= UTF-16 units of the placeholder value, which
// has one unit per placeholder). The text of an edit is UTF-8. `length` is the number of
// placeholders the field shows after the edit; an engine that holds another count refuses the
// edit (the browser then empties the field). A field is guarded for one sink at a time: the
// first instance that protects it owns it until it unprotects it or ends. Everything happens
// on the browser's main thread; a sink is never called for an instance that has ended.
#pragma once

#include <stdint.h>

#include "npapi/npapi.h"
#include "npapi/npruntime.h"

// The NPN_GetValue variable of the keyboard path is NPNVzerodKeyboard (npapi.h).

#define ZEROD_KEYBOARD_VERSION 1

// At most this many code points are held for one field (64 KiB of UTF-8 at most).
#define ZEROD_KEYBOARD_MAX_CHARS 16384

extern "C" {

typedef struct ZerodKeyboardSink ZerodKeyboardSink;

struct ZerodKeyboardSink {
  // Replaces code points [start, end) of the text held for `field` by `text` (`textBytes`
  // bytes of UTF-8, not terminated). Answers false when the engine refused the edit and holds
  // no text for the field any more (out of range, over a cap, a wrong `length`, bad UTF-8);
  // the browser then empties the field.
  bool (*edit)(ZerodKeyboardSink* sink, NPObject* field, uint32_t start, uint32_t end,
               const char* text, uint32_t textBytes, uint32_t length);
};

typedef struct ZerodKeyboard {
  uint32_t size;     // sizeof(ZerodKeyboard) of the browser's declaration
  uint32_t version;  // ZEROD_KEYBOARD_VERSION
  // Starts guarding `field` (an <input> of the instance's page) for `sink`; the field's value
  // arrives as the first edit before this returns. NPERR_NO_ERROR when the field is guarded
  // for this sink (also when it already was); NPERR_INVALID_PARAM for anything that is no
  // text-entry input of the page; NPERR_GENERIC_ERROR when another sink holds the field or the
  // page refused.
  NPError (*protect)(NPP npp, NPObject* field, ZerodKeyboardSink* sink);
  // Ends the guard of `field` for `sink`; the field is emptied. Nothing happens for a field
  // that the sink does not hold.
  NPError (*unprotect)(NPP npp, NPObject* field, ZerodKeyboardSink* sink);
  // The engine emptied the text it holds for `field`: the field shows nothing.
  NPError (*reset)(NPP npp, NPObject* field, ZerodKeyboardSink* sink);
  // True while the instance lives. Page script that the engine's reads of the page run may end
  // the instance (its element removed); the engine then stops reading the page at once.
  bool (*alive)(NPP npp);
} ZerodKeyboard;

}  // extern "C"
