import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { backgroundForWhiteText, contrastRatio, parseHex } from '../../src/lib/contrast';

const WHITE: [number, number, number] = [255, 255, 255];

/** The hue in degrees, as the adjustment must keep it. */
function hue(hex: string): number {
  const [r, g, b] = parseHex(hex)!.map((v) => v / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  if (d === 0) return 0;
  const h = max === r ? ((g - b) / d + 6) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return h * 60;
}

describe('a calendar colour under white text', () => {
  it('measures contrast as WCAG does', () => {
    assert.equal(contrastRatio([0, 0, 0], WHITE).toFixed(2), '21.00');
    assert.equal(contrastRatio(parseHex('#1688ed')!, WHITE).toFixed(2), '3.63');
    assert.equal(contrastRatio(parseHex('#777')!, WHITE).toFixed(2), '4.48');
  });

  it('keeps a colour that reads and darkens one that does not, in its own hue, just enough', () => {
    // Google's calendar colours, light and saturated ones among them.
    for (const color of ['#039be5', '#7986cb', '#33b679', '#8e24aa', '#e67c73', '#f6bf26', '#f4511e', '#0b8043', '#3f51b5', '#d50000', '#616161', '#1688ed', '#fad165', '#9fe1e7']) {
      const out = backgroundForWhiteText(color);
      const ratio = contrastRatio(parseHex(out)!, WHITE);
      assert.ok(ratio >= 4.5, `${color} → ${out}: ${ratio.toFixed(2)}`);
      if (contrastRatio(parseHex(color)!, WHITE) >= 4.5) assert.equal(out, color, `${color} already reads`);
      else {
        assert.ok(ratio < 5.2, `${color} → ${out} darkened further than needed: ${ratio.toFixed(2)}`);
        if (hue(color) !== 0 || color === '#d50000') assert.ok(Math.abs(hue(out) - hue(color)) < 4, `${color} → ${out} changed its hue`);
      }
    }
  });

  it('falls back for a text that is no colour', () => {
    for (const bad of ['', 'red', '#12', '#zzzzzz', 'rgb(0,0,0)']) assert.equal(backgroundForWhiteText(bad, 4.5, '#0f6ec2'), '#0f6ec2', bad);
    assert.equal(backgroundForWhiteText('#abc'), backgroundForWhiteText('#aabbcc'));
  });
});
