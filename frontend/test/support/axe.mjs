// axe-core in a page: the serious and critical violations, each with the
// elements it names and axe's summary of what fails. The page must belong to a
// context the test made (browser.newContext), as axe's Playwright binding asks.
import { AxeBuilder } from '@axe-core/playwright';

export async function seriousViolations(page, { include, rules } = {}) {
  let builder = new AxeBuilder({ page });
  if (include) builder = builder.include(include);
  if (rules) builder = builder.withRules(rules);
  const { violations } = await builder.analyze();
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => `${n.target.join(' ')} — ${n.failureSummary?.split('\n').slice(1).join(' ')}`).join(' | ')}`);
}
