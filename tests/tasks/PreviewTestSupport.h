// The services the recipe pictures need, registered afresh for a test: factories, bitmaps,
// effects and their JSON readers, the virtual file system over plain files, the image
// loaders and savers, and "DataDir" at the repository's data folder.
#pragma once

#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "effects/BitmapFX.Table.h"
#include "effects/BitmapFX.Tree.Imp.h"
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
#include "raster/ImageLoader.h"
#include "raster/ImageSaver.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.h"

namespace previewtest {

// Both interface factories are replaced by new empty ones before anything is registered, so
// registrations made for an earlier test cannot reach this one. Everything below registers into
// that new pair, and ReleasePreviewServices takes it away again.
inline void RegisterPreviewServices() {
  TMainThread::Instance().MarkMainThread();
  SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
  SetPluginInterfaceFactory(IPtr<IPluginInterfaceFactory>(New<TPluginInterfaceFactory>()));
  ReleaseGlobalNotificationBroker();
  RegisterOnDemandByTypeInfo<IChangeNotifier>(IPtr<ICreator>(New<TIChangeNotifierCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IMemoryStream>(IPtr<ICreator>(New<TIMemoryStreamCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IDNFStream>(IPtr<ICreator>(New<TIDNFStreamCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IGUIDList>(IPtr<ICreator>(New<TIGUIDListCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IErrorCounter>(IPtr<ICreator>(New<TIErrorCounterCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IVFSFileEnvironment>(IPtr<ICreator>(New<TCreator<TFileEnvironment>>()), HInstance);
  // The local pointer keeps the concrete type, because SetDir is called on the same object after
  // it has been registered as the IDirManager singleton.
  IPtr<TDirManager> dirs(New<TDirManager>());
  RegisterSingletonByTypeInfo<IDirManager>(IPtr<IInterface>(static_cast<IInterface*>(dirs.get())), HInstance);
  dirs->SetDir("DataDir", (testsupport::SourceDir() / "data").string(), 0);
  RegisterSingletonByTypeInfo<INotificationBroker>(
      IPtr<IInterface>(static_cast<IInterface*>(New<TNotificationBroker>())), HInstance);
  RegisterBitmap32Classes();
  RegisterBitmapFXServices();
  // The serializer registry is static and does not live in the factories, so replacing those does
  // not empty it. It is cleared first, so that the registration after it starts from nothing.
  TBitmapFXJSONSerializerRegistry::ClearForTesting();
  RegisterBitmapFXJSONSerializers();
  RegisterSingletonByTypeInfo<IVirtualFileSystem>(
      IPtr<IInterface>(static_cast<IInterface*>(New<TVirtualFileSystem>())), HInstance);
  // File protocol handlers go into the plugin factory by interface id, not into the main factory
  // like the services above.
  GetPluginInterfaceFactory()->RegisterOnDemand(
      IVFSProtocolHandler::IID, IPtr<ICreator>(New<TCreator<TVFSPlainFileSystemProtocolHandler>>()), HInstance,
      nullptr);
  InitializeImageLoaders();
  InitializeImageSavers();
}

// Readers and broker are dropped while the factories are still set; the factories go last. A test
// that needs the services afterwards has to call RegisterPreviewServices again.
inline void ReleasePreviewServices() {
  TBitmapFXJSONSerializerRegistry::ClearForTesting();
  ReleaseGlobalNotificationBroker();
  SetInterfaceFactory(nullptr);
  SetPluginInterfaceFactory(nullptr);
}

}  // namespace previewtest
