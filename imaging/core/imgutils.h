// The image library's core utilities in one include: streams, utility routines, colour
// spaces, lists, the dictionary, the definitions and word table, the global settings, the
// progress record and the per-image size limit.
#pragma once

#include "imaging/core/IEBaseTypes.h"
#include "imaging/core/color/IEColorSpace.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/util/IEDictionary.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IELists.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/core/util/IEUtils.h"

#include "imaging/core/codeclib/IELib.h"

// Lets the codec library read and write a stream. The stream is not owned; the library
// stream built from the provider holds the provider's last reference.
class TIEVCLStreamProvider : public TInterfacedObject, public TIEExtraCustomStreamProvider {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, TIEExtraCustomStreamProvider)
  explicit TIEVCLStreamProvider(TStream* Stream) : m_stream(Stream) {}
  bool size(int64_t& Size) override;
  bool seek(int64_t Offset, int32_t Origin) override;
  bool tell(int64_t& Position) override;
  // Count is transferred in pieces the stream accepts; a raising or short read ends it.
  // A raising stream gives failure (with the bytes moved so far in Read).
  bool silent_read(void* Buffer, int64_t Count, int64_t& Read) override;
  bool silent_write(const void* Buffer, int64_t Count, int64_t& Written) override;
  bool silent_getc(int32_t& Value) override;
  bool eof(int32_t& Value) override;

 private:
  TStream* m_stream;
};
