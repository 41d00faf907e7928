// Transition frames between two pictures: the engine that composes one frame of any of
// the 31 effects at a progress of 0..1024 from a source shot and a target shot (24 bits
// per pixel), and the pan-zoom effect that moves a window over one full-size image.
// Offline use: PrepareBitmap once, then CreateBitmap for each frame. The timer-driven run
// on a view belongs to the views.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/core/IEBaseTypes.h"
#include "imaging/core/util/IERandom.h"

class TIEBitmap;
class TIETransitionShot;
namespace Platform {
class TPlatformBitmap;
}

enum TIETransitionType : uint8_t {
  iettNone, iettCrossDissolve, iettFadeOut, iettFadeIn, iettFadeOutIn, iettLeftRight1, iettLeftRight2,
  iettRightLeft1, iettRightLeft2, iettUpDown1, iettUpDown2, iettDownUp1, iettDownUp2, iettFromUpLeft,
  iettFromUpRight, iettFromBottomLeft, iettFromBottomRight, iettMoveLeftRight1, iettMoveLeftRight2,
  iettMoveRightLeft1, iettMoveRightLeft2, iettMoveUpDown1, iettMoveUpDown2, iettMoveDownUp1, iettMoveDownUp2,
  iettRandomPoints, iettRandomBoxes, iettCenter1, iettCenter2, iettCenterZoom1, iettCenterZoom2, iettPanZoom
};
enum TIETransitionTiming : uint8_t { iettLinear, iettExponential, iettLogarithmic };

enum TTransitionCategory : uint8_t {
  tcGeneral, tcWipes, tcSpecialWipes, tcCurvedWipes, tcAngledWipes, tcCenterWipes, tcInAndOuts, tcShreds, tcBars,
  tcSlides, tcPushes, tcShrinks, tcExpands, tcMultiExpanders, tcRandoms, tcRotates, tcWordEffects, tcOther,
  tcUnattractive
};
struct TEffect {
  const char* Name;
  TTransitionCategory Category;
  bool Overlay;
};
// The display names of effects 1..30 (index 0 is effect 1).
extern const TEffect IETransitionEffectNames[30];
// The display names of the 46 pan-zoom paths.
extern const char* const IEPanZoomEffectNames[46];

class TIETransitionEffects {
 public:
  using TBitmap = Platform::TPlatformBitmap;

  TIETransitionEffects();
  virtual ~TIETransitionEffects();
  TIETransitionEffects(const TIETransitionEffects&) = delete;
  TIETransitionEffects& operator=(const TIETransitionEffects&) = delete;

  TIETransitionType Transition() const { return fTransition; }
  void SetTransition(TIETransitionType Value) { fTransition = Value; }
  TIETransitionTiming Timing() const { return fTiming; }
  void SetTiming(TIETransitionTiming Value) { fTiming = Value; }
  TColor Background() const { return fBackground; }
  void SetBackground(TColor Value) { fBackground = Value; }
  int32_t Duration() const { return fDuration; }
  void SetDuration(int32_t Value) { fDuration = Value; }
  TIEBitmap* FullImage() const { return fFullImage; }
  void SetFullImage(TIEBitmap* Value) { fFullImage = Value; }
  TIERect StartRect() const { return fStartRect; }
  void SetStartRect(const TIERect& Value) { fStartRect = Value; }
  TIERect EndRect() const { return fEndRect; }
  void SetEndRect(const TIERect& Value) { fEndRect = Value; }
  bool Running() const { return fRunning; }
  TBitmap* SourceShot() const { return fSourceShot.get(); }
  TBitmap* TargetShot() const { return fTargetShot.get(); }
  TBitmap* CurrentView() const { return fCurrentView.get(); }
  int32_t Frames() const { return fFrames; }
  int32_t Step() const { return fStep; }
  int32_t Accumulator() const { return fAccum1; }
  // The random effects draw from this generator; the same seed gives the same frames.
  void SetRandomSeed(uint32_t Seed) { fRandom = TIERandomGenerator(Seed); }

  // The frame size; the three pictures are resized to it. A size beyond the per-image
  // limit leaves an empty frame (0 x 0) on which nothing is drawn.
  void SetSizes(int32_t Width, int32_t Height);
  void Stop();
  // The two pictures of an offline transition (OriginalBitmap's size is the frame size).
  void PrepareBitmap(TBitmap* OriginalBitmap, TBitmap* TargetBitmap);
  // The same with the two pictures already fitted (24 bits, FitTBitmapPlaced) and placed
  // with their top-left pixels at StartAt and EndAt of a Width x Height frame that is
  // Background elsewhere; EndPicture nil: the start picture serves as both (pan-zoom). The
  // pictures are taken over (the arguments are left empty), and the frame being composed
  // is the only frame-size memory kept: no frame-size copies of the two pictures.
  void PreparePlaced(TBitmap& StartPicture, TIEPoint StartAt, TBitmap* EndPicture, TIEPoint EndAt, int32_t Width,
                     int32_t Height, TColor Background);
  // The frame at TransitionProgress percent (0..100, nearest step, NaN as 0) into
  // DestBitmap, which becomes the frame's size at 24 bits.
  void CreateBitmap(float TransitionProgress, TBitmap* DestBitmap);
  // The same frame composed in place: the engine's current view, valid until the next
  // call (nil when nothing is prepared).
  TBitmap* ComposeFrame(float TransitionProgress);
  // The step for a progress percentage.
  static int32_t ProgressToStep(double TransitionProgress);

 protected:
  // Clears the frame around a letterboxed pan-zoom picture (here: the background colour).
  virtual void ClearPanZoomFrame(TBitmap& Frame);

 private:
  void DrawEffect();
  void PanZoomEffect(int32_t Step);
  uint32_t Random(uint32_t N);
  void DropPictures();
  bool ShotsReady() const;
  // The source or target shot as the effects read it.
  TIETransitionShot Shot(bool Target) const;

  std::unique_ptr<TBitmap> fSourceShot, fTargetShot, fCurrentView;
  // The placed pictures of PreparePlaced (none: the shots are the frame-size bitmaps).
  std::unique_ptr<TBitmap> fSourcePicture, fTargetPicture;
  TIEPoint fSourceAt{}, fTargetAt{};
  TColor fPictureBackground = 0;
  TIEBitmap* fFullImage = nullptr;
  int32_t fWidth = 0, fHeight = 0;
  bool fRunning = false;
  int32_t fStep = 0;
  bool FFirstStep = false;
  int32_t fAccum1 = 0;
  TIETransitionType fTransition = iettNone;
  int32_t fDuration = 1000;
  TIERect fStartRect{}, fEndRect{};
  TIETransitionTiming fTiming = iettLinear;
  TColor fBackground = 0;
  int32_t FMinLeft = 0, FMaxLeft = 0, FMinTop = 0, FMaxTop = 0, FMinBottom = 0, FMaxBottom = 0, FMinRight = 0,
          FMaxRight = 0;
  int32_t fFrames = 0;
  TIERandomGenerator fRandom;
};
