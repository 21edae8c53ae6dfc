#include "GlobalResource.h"

#include "UltraGlobalRes.h"

TfmGlobalResource* fmGlobalResource = nullptr;

const TClassInfo& TfmGlobalResource::StaticClassInfo() {
  static const TClassInfo info = TClassInfo::Define<TfmGlobalResource>(
      "TfmGlobalResource", {Property("SkinUsed", &TfmGlobalResource::SkinUsed, &TfmGlobalResource::SetSkinUsed)});
  return info;
}

TfmGlobalResource::TfmGlobalResource(TComponent* owner) : TForm(owner) {
  SetName("fmGlobalResource");
  OnClose = [this](TObject*, TCloseAction& action) { FormClose(action); };
  if (!fmGlobalResource) fmGlobalResource = this;
}

TfmGlobalResource::~TfmGlobalResource() {
  BeforeDestruction();
  if (fmGlobalResource == this) fmGlobalResource = nullptr;
}

void TfmGlobalResource::FormClose(TCloseAction& action) {
  if (fmUltraGlobalRes && fmUltraGlobalRes->Quitting()) action = caFree;
}
