/*
 * Both functions build a TDNFStreamImp; NewOnStream passes its stream and status on, the creator
 * passes nothing.
 */
#include "framework/DNFStreamImp.h"

TDNFStream* TDNFStreamImp::NewOnStream(TStream* AStream, TStreamStatus Status) const {
  return New<TDNFStreamImp>(AStream, Status);
}

IPtr<IInterface> TIDNFStreamCreator::CreateInterface() {
  IPtr<IDNFStream> s(New<TDNFStreamImp>());
  return IPtr<IInterface>(static_cast<IInterface*>(s.get()));
}
