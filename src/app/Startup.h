#pragma once
// What runs once before the program start chooses its mode: the picture-format
// registry is filled and the vector library decides on its fast path.
void InitializeUnits();
