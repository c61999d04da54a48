import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { SyncScheduler } from '../../src/lib/scheduler';
import type { SyncTrigger } from '../../src/lib/types';
import { ManualTimers, flush } from './fakes';

const options = { mutationDelayMs: 1000, focusThrottleMs: 30_000, intervalMs: 60_000 };

/** A pass that stays open until the test ends it. */
function controlledPasses() {
  const started: SyncTrigger[] = [];
  const finishers: Array<() => void> = [];
  const run = (trigger: SyncTrigger) => {
    started.push(trigger);
    return new Promise<void>((resolve) => finishers.push(resolve));
  };
  const finish = async () => {
    finishers.shift()?.();
    await flush();
  };
  return { started, run, finish };
}

describe('sync scheduling', () => {
  it('starts with a startup pass and then runs interval passes', async () => {
    const timers = new ManualTimers();
    const passes = controlledPasses();
    const scheduler = new SyncScheduler(passes.run, timers, options);
    void scheduler.start();
    assert.deepEqual(passes.started, ['startup']);
    await passes.finish();
    await timers.advance(60_000);
    assert.deepEqual(passes.started, ['startup', 'interval']);
    await passes.finish();
    scheduler.stop();
    await timers.advance(120_000);
    assert.deepEqual(passes.started, ['startup', 'interval']);
  });

  it('waits for changes to pause before a mutation pass', async () => {
    const timers = new ManualTimers();
    const passes = controlledPasses();
    const scheduler = new SyncScheduler(passes.run, timers, options);
    scheduler.mutation();
    await timers.advance(600);
    scheduler.mutation();
    await timers.advance(600);
    scheduler.mutation();
    await timers.advance(999);
    assert.deepEqual(passes.started, []);
    await timers.advance(1);
    assert.deepEqual(passes.started, ['mutation']);
  });

  it('runs one follow-up pass for requests made during a pass, keeping the most urgent trigger', async () => {
    const timers = new ManualTimers();
    const passes = controlledPasses();
    const scheduler = new SyncScheduler(passes.run, timers, options);
    const first = scheduler.request('interval');
    const waiting = scheduler.request('focus');
    const manual = scheduler.manual();
    void scheduler.request('interval');
    assert.deepEqual(passes.started, ['interval']);
    let manualDone = false;
    void manual.then(() => (manualDone = true));
    await passes.finish();
    await first;
    assert.deepEqual(passes.started, ['interval', 'manual']);
    assert.equal(manualDone, false, 'the follow-up has not ended yet');
    await passes.finish();
    await Promise.all([waiting, manual]);
    assert.equal(manualDone, true);
    assert.equal(scheduler.busy, false);
    assert.deepEqual(passes.started, ['interval', 'manual']);
  });

  it('does not lose a change made while a pass runs', async () => {
    const timers = new ManualTimers();
    const passes = controlledPasses();
    const scheduler = new SyncScheduler(passes.run, timers, options);
    void scheduler.request('startup');
    scheduler.mutation();
    await timers.advance(1000);
    await passes.finish();
    assert.deepEqual(passes.started, ['startup', 'mutation']);
  });

  it('throttles focus passes', async () => {
    const timers = new ManualTimers();
    const passes = controlledPasses();
    const scheduler = new SyncScheduler(passes.run, timers, options);
    scheduler.focus();
    await passes.finish();
    await timers.advance(10_000);
    scheduler.focus();
    assert.deepEqual(passes.started, ['focus']);
    await timers.advance(20_000);
    scheduler.focus();
    assert.deepEqual(passes.started, ['focus', 'focus']);
  });

  it('keeps scheduling after a pass that throws', async () => {
    const timers = new ManualTimers();
    const started: SyncTrigger[] = [];
    const scheduler = new SyncScheduler(async (t) => {
      started.push(t);
      throw new Error('boom');
    }, timers, options);
    await scheduler.manual();
    scheduler.online();
    await flush();
    assert.deepEqual(started, ['manual', 'network_return']);
  });
});
