#pragma once
// The hidden window with resources shared by every window. It has no owner
// and lives as long as the process.

#include <memory>
#include <vector>

#include "vcl/Forms.h"

class TfmGlobalResource : public TForm {
  SONAVI_CLASS(TfmGlobalResource, TForm)

public:
  explicit TfmGlobalResource(TComponent* owner = nullptr);
  ~TfmGlobalResource() override;

  bool SkinUsed() const { return FSkinUsed; }
  void SetSkinUsed(bool value) { FSkinUsed = value; }
  // Objects kept for the process, freed with the form.
  std::vector<std::unique_ptr<TObject>>& Objects() { return FObjects; }

private:
  void FormClose(TCloseAction& action);

  bool FSkinUsed = false;
  std::vector<std::unique_ptr<TObject>> FObjects;
};

extern TfmGlobalResource* fmGlobalResource;
