// SPDX-License-Identifier: Zlib
// The hooks every scene defines under these names; a program links exactly one scene.
#pragma once

void InitScene();
void RenderFrame();
void ReleaseScene();
// Defined by the frame capture, in the programs that capture.
void CaptureFrame();
