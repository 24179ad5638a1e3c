// Installs the colour-scheme appliers of the display kinds (wideband, channel and audio
// spectra, channel and wideband waterfalls) with the scheme manager; idempotent.
#pragma once

void InstallDisplayAppliers();
