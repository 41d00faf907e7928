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
