// The library's entry: makes the stream helpers' factories available to the host.
//
// After initStreamComponentLibrary the registry holds, under class id "Local":
//   "RealStreamHelper"  instance(description): the live helper of an equal description
//                       (member order does not matter) with one more reference, or a new one
//   "FileStreamHelper"  create(name, description): a new file helper on every call
//                       (a null description plays the file through "Local.MediaFileStream")
//   "FileListStreamHelper"  create(files, count, description): a new file-list helper
//                       on every call, playing the count file records as one timeline
// The factory interfaces are IRealStreamHelper::IFactory, IFileStreamHelper::IFactory and
// IFileListStreamHelper::IFactory (stream/RealStreamHelper.h, stream/FileStreamHelper.h,
// stream/FileListStreamHelper.h). A host finds them with getComponentFactory (component/ComPtr.h), the class id
// s_localClassID and the all-zero record s_localServerInfo, and gives every helper it
// receives back with release. The factories stay registered until the library unloads.
#pragma once

#include "StreamComponent/Export.h"

extern "C" {

// Registers the helper factories; further calls, from any thread, register nothing new.
SC_API void initStreamComponentLibrary();

}  // extern "C"
