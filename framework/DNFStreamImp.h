// The DNF stream as a reference-counted service: instances live by their count, and the
// creator hands out detached streams that callers attach with SetBaseStream.
#pragma once

#include "framework/DNFStream.h"

class TDNFStreamImp : public TDNFStream {
 public:
  using TDNFStream::TDNFStream;
  bool DefaultActAsInterface() const override { return true; }
  TDNFStream* NewOnStream(TStream* AStream, TStreamStatus Status) const override;
};

// Creates a new detached TDNFStreamImp per request (registered for IDNFStream at start-up).
class TIDNFStreamCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override;
};
