// The new surfaces drawn in the dark theme, in both languages.
import { drawSurfaces } from './support/draw-surfaces.mjs';

drawSurfaces('new surfaces drawn in the dark theme', [
  ['en', 'dark'],
  ['zh', 'dark'],
]);
