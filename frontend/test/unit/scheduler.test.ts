import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { SyncScheduler, type PassOutcome } from '../../src/lib/scheduler';
import type { SyncTrigger } from '../../src/lib/types';
import { ManualTimers, flush } from './fakes';

const options = { mutationDelayMs: 1000, focusThrottleMs: 30_000, intervalMs: 60_000, retryFirstMs: 3000, retryQuickForMs: 60_000, retryMaxMs: 60_000 };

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

  describe('retries after a failed pass', () => {
    /** Passes that end at once with the outcome the test gives; the start times are kept. */
    function scriptedPasses(timers: ManualTimers, outcome: () => PassOutcome) {
      const starts: Array<[SyncTrigger, number]> = [];
      const run = async (trigger: SyncTrigger) => {
        starts.push([trigger, timers.now()]);
        return outcome();
      };
      return { starts, run };
    }
    // Long enough an interval that only the retries run in these tests.
    const quiet = { ...options, intervalMs: 3_600_000 };

    it('tries every few seconds in the first minute, then backs off to at most a minute', async () => {
      const timers = new ManualTimers();
      const passes = scriptedPasses(timers, () => 'retry');
      const scheduler = new SyncScheduler(passes.run, timers, quiet);
      await scheduler.manual();
      await timers.advance(400_000);
      const gaps = passes.starts.slice(1).map(([, at], i) => at - passes.starts[i][1]);
      // 3 s while the trouble is younger than a minute, then doubling up to 60 s.
      const quick = gaps.filter((g) => g === 3000).length;
      assert.equal(quick, 20, gaps.join(' '));
      assert.deepEqual(gaps.slice(quick, quick + 7), [6000, 12_000, 24_000, 48_000, 60_000, 60_000, 60_000]);
      assert.ok(passes.starts.slice(1).every(([t]) => t === 'interval'));
      assert.equal(scheduler.retrying, true);
    });

    it('stops retrying once a pass succeeds, and starts quick again in the next outage', async () => {
      const timers = new ManualTimers();
      let outcome: PassOutcome = 'retry';
      const passes = scriptedPasses(timers, () => outcome);
      const scheduler = new SyncScheduler(passes.run, timers, quiet);
      await scheduler.manual();
      await timers.advance(100_000);
      outcome = 'ok';
      await timers.advance(60_000);
      const afterSuccess = passes.starts.length;
      assert.equal(scheduler.retrying, false);
      await timers.advance(600_000);
      assert.equal(passes.starts.length, afterSuccess, 'nothing more after the success');
      outcome = 'retry';
      await scheduler.request('mutation');
      await timers.advance(3000);
      assert.equal(passes.starts.at(-1)?.[1], timers.now(), 'a new outage retries after 3 s again');
    });

    it('leaves a pass that needs the user alone, and answers a failure in a follow-up pass once', async () => {
      const timers = new ManualTimers();
      const none = scriptedPasses(timers, () => undefined);
      const scheduler = new SyncScheduler(none.run, timers, quiet);
      await scheduler.manual();
      await timers.advance(120_000);
      assert.equal(none.starts.length, 1);

      const passes = controlledPasses();
      const outcomes: PassOutcome[] = [];
      const other = new SyncScheduler(async (t) => (await passes.run(t), outcomes.shift() ?? 'retry'), timers, quiet);
      void other.manual();
      other.mutation();
      await timers.advance(1000);
      await passes.finish();
      assert.deepEqual(passes.started, ['manual', 'mutation'], 'the follow-up runs at once, no retry beside it');
      await passes.finish();
      await timers.advance(3000);
      assert.deepEqual(passes.started, ['manual', 'mutation', 'interval']);
    });

    it('holds retries while the window has been hidden longer than the interval, and runs one when it shows', async () => {
      const timers = new ManualTimers();
      const passes = scriptedPasses(timers, () => 'retry');
      const scheduler = new SyncScheduler(passes.run, timers, { ...options, intervalMs: 20_000 });
      await scheduler.start();
      scheduler.visibility(true);
      await timers.advance(30_000);
      await timers.advance(300_000);
      // Only the interval's own passes run (at 40, 60, … 320 s); the retries stopped once hidden past 20 s.
      assert.deepEqual(
        passes.starts.filter(([, at]) => at > 30_000).map(([, at]) => at),
        Array.from({ length: 15 }, (_, i) => 40_000 + i * 20_000),
      );
      assert.equal(scheduler.retrying, true);
      const before = passes.starts.length;
      scheduler.visibility(false);
      await flush();
      assert.equal(passes.starts.length, before + 1, 'shown again: one pass at once');
    });
  });
});
