// The stream module: the frame, live-helper and source interfaces a host includes to
// follow live streams (they bring json/value.h for descriptions and
// infra/infra3/Function.h for procedures with them). A host also includes
// stream/StreamLibrary.h (initStreamComponentLibrary) and component/ComPtr.h
// (getComponentFactory, TComPtr; s_localClassID and s_localServerInfo come with it);
// for recordings stream/FileStreamHelper.h and stream/FileListStreamHelper.h (which
// brings stream/Playlist.h and its FileRecord).
//
// The frame path, end to end:
//   1. The host describes a live channel as JSON ({"VideoChannel": 1, "VideoStream":
//      "Main", "DeviceInfo": {...}}) and asks the "RealStreamHelper" factory (class id
//      "Local", the all-zero server record) for its helper; equal descriptions share one.
//   2. A new helper turns the description into a stream source: it picks the source's
//      class id, server record, factory operation and option document, and creates the
//      source through the "StreamSource" factory registered by an outside component.
//   3. The host's first frame procedure makes the helper attach its frame handler to the
//      source. From then on the source calls the handler on its own thread, once per
//      frame, in order.
//   4. The handler sets the helper's state (1 on the first valid frame, -1 on an empty
//      frame, which reports a loss), puts the frame into the live-frame cache while
//      caching is on (the cache shares the frame's packet: no bytes are copied, nothing
//      is allocated), and fires the frame signal, which calls every attached host
//      procedure in slot order with the signal's lock released around each call. No lock
//      of the helper is taken on this path.
//   5. Host threads may read cached frames by sequence number (getFrame, findPosition)
//      at any time; the cache has its own leaf lock.
//   6. After a loss the helper drops the source at once and, on a timer worker every
//      2000 ms, makes a new source and attaches its handler until that succeeds; the next
//      valid frame brings state 1 again.
//   7. The last detach stops both timers, detaches and releases the source, reports
//      state 0 and empties the cache; the last release destroys the helper, after a
//      delivery in progress on another thread has returned.
//
// Threads: host threads (the interface), source threads (frames and state changes),
// pooled timer workers (reconnection). Lock order: the helper's attach lock, then the
// timer manager's lock and the source's own locks; the helper's source lock and the
// cache's lock are leaves. The helpers' object table is never locked while a helper is
// built (its source creation may log in to a device) or destroyed.
#pragma once

#include "stream/MediaFrame.h"
#include "stream/RealStreamHelper.h"
#include "stream/StreamSource.h"
