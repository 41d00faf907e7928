// The services the effect core asks for, as the effect fuzz targets register them at start.
#pragma once

#include "effects/BitmapFX.Table.h"
#include "framework/ChangeNotifierImp.h"
#include "framework/DNFStreamImp.h"
#include "framework/DirManager.h"
#include "framework/ErrorCounterImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "framework/NotificationBrokerImp.h"
#include "framework/StreamImp.h"
#include "platform/MainThread.h"
#include "raster/Bitmap32Imp.h"

namespace fuzzeffects {

// Marks the calling thread as the main one (tree notifications are delivered there) and
// registers fresh interface factories with streams, lists, error counters, the folder
// manager, the notification broker, the bitmap classes and the effect kinds.
inline void RegisterEffectCoreServices() {
  TMainThread::Instance().MarkMainThread();
  InitializeInterfaceFactories();
  RegisterOnDemandByTypeInfo<IChangeNotifier>(IPtr<ICreator>(New<TIChangeNotifierCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IMemoryStream>(IPtr<ICreator>(New<TIMemoryStreamCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IDNFStream>(IPtr<ICreator>(New<TIDNFStreamCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IGUIDList>(IPtr<ICreator>(New<TIGUIDListCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IErrorCounter>(IPtr<ICreator>(New<TIErrorCounterCreator>()), HInstance);
  RegisterSingletonByTypeInfo<IDirManager>(IPtr<IInterface>(static_cast<IInterface*>(New<TDirManager>())), HInstance);
  RegisterSingletonByTypeInfo<INotificationBroker>(
      IPtr<IInterface>(static_cast<IInterface*>(New<TNotificationBroker>())), HInstance);
  RegisterBitmap32Classes();
  RegisterBitmapFXServices();
}

}  // namespace fuzzeffects
