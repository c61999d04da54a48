// The new surfaces drawn in the light theme, in both languages.
import { drawSurfaces } from './support/draw-surfaces.mjs';

drawSurfaces('new surfaces drawn in the light theme', [
  ['zh', 'light'],
  ['en', 'light'],
]);
