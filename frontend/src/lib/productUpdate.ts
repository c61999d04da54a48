// The product-update steps the front end runs (check, download, install), their
// state for the product dialog, and the four update events they report.

import { errorText, invoke as bridgeInvoke } from './bridge';

export interface Release {
  id: string;
  version: string;
  platform: string;
  arch: string;
  filename: string;
  fileSize: number;
  notesZh: string;
  notesEn: string;
  downloadUrl: string;
  installerType: string;
  signature: string;
  signatureAlgorithm: string;
  isPrerelease: boolean;
}

export interface UpdateProgress {
  downloaded: number;
  total: number;
  stage: string;
}

export type UpdatePhase = 'idle' | 'checking' | 'upToDate' | 'available' | 'downloading' | 'downloaded' | 'installing';

export interface UpdateState {
  version: string | null;
  phase: UpdatePhase;
  release: Release | null;
  /** 0 to 100 while downloading. */
  percent: number;
  /** The last answer code that ended a step, for the dialog to explain. */
  error: string | null;
  /** The step the error belongs to. */
  errorStep: 'check' | 'download' | 'install' | null;
}

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
type MakeChannel = (onMessage: (message: unknown) => void) => unknown;

/** The analytics error code of an update answer code. */
export function updateErrorCode(code: string): string {
  switch (code) {
    case 'NETWORK_ERROR':
      return 'network';
    case 'DISK_ERROR':
      return 'storage';
    case 'UPDATE_BUSY':
    case 'SAVE_DRAFT':
    case 'SYNC_PENDING':
      return 'conflict';
    case 'INTERNAL_ERROR':
      return 'unknown';
    default:
      return 'updater';
  }
}

/** The platform this window runs on, as the product server names platforms. */
export function runningPlatform(platform: string = typeof navigator === 'undefined' ? '' : navigator.platform): string {
  if (/^win/i.test(platform)) return 'windows';
  if (/^mac/i.test(platform)) return 'macos';
  if (/linux/i.test(platform)) return 'linux';
  return 'other';
}

/**
 * Whether the release's installer can be installed where this window runs. Where it
 * cannot (the product server offers installers for one platform; elsewhere the
 * installation always fails by decision), the dialog says so at once and offers the
 * download page instead of a download that would end in INSTALL_FAILED.
 */
export function installsHere(release: Pick<Release, 'platform'>, platform: string = runningPlatform()): boolean {
  return release.platform === platform;
}

/** Answers that refuse the installation before it begins; the user can act and retry. */
const INSTALL_REFUSALS = new Set(['SAVE_DRAFT', 'SYNC_PENDING', 'UPDATE_BUSY', 'NO_UPDATE', 'WINDOW_FORBIDDEN']);

/** The share of a progress message, 0 to 100. */
export function progressPercent(p: UpdateProgress): number {
  if (p.stage === 'verified') return 100;
  if (!(p.total > 0)) return 0;
  return Math.max(0, Math.min(100, Math.floor((p.downloaded * 100) / p.total)));
}

function defaultChannel(onMessage: (message: unknown) => void): unknown {
  const Channel = (window.vornu as unknown as { Channel?: new (f: (m: unknown) => void) => unknown } | undefined)?.Channel;
  if (!Channel) throw new Error('channels unavailable');
  return new Channel(onMessage);
}

export class ProductUpdater {
  state: UpdateState = { version: null, phase: 'idle', release: null, percent: 0, error: null, errorStep: null };
  private listeners = new Set<() => void>();

  constructor(
    private readonly invoke: Invoke = bridgeInvoke,
    private readonly makeChannel: MakeChannel = defaultChannel,
  ) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<UpdateState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  private track(name: string, params: Record<string, unknown>): void {
    void this.invoke('analytics_track', { name, params }).catch(() => undefined);
  }

  async loadVersion(): Promise<void> {
    if (this.state.version) return;
    try {
      this.set({ version: await this.invoke<string>('plugin:app|version') });
    } catch {
      /* the dialog shows no version then */
    }
  }

  /** The check under way, and whether the user is waiting for its answer. */
  private checking: { done: Promise<void>; shown: boolean } | null = null;

  /**
   * A check; at start-up it is quiet: only an offered release is kept. A check asked
   * for while another runs joins it: a click during the quiet start-up check shows
   * "checking" and then that check's answer, as if it had started it.
   */
  check(startup: boolean): Promise<void> {
    const running = this.checking;
    if (running) {
      if (!startup && !running.shown) {
        running.shown = true;
        this.set({ phase: 'checking', error: null, errorStep: null });
      }
      return running.done;
    }
    if (this.busy()) return Promise.resolve();
    const run = { done: Promise.resolve(), shown: !startup };
    run.done = this.runCheck(startup, run).finally(() => {
      if (this.checking === run) this.checking = null;
    });
    this.checking = run;
    return run.done;
  }

  private async runCheck(startup: boolean, run: { shown: boolean }): Promise<void> {
    const before = this.state.phase;
    if (run.shown) this.set({ phase: 'checking', error: null, errorStep: null });
    const trigger = startup ? 'automatic' : 'manual';
    try {
      const release = await this.invoke<Release | null>('check_product_update', { startup });
      if (release) {
        this.track('vrn_update_check', { trigger, result: 'available', error_code: 'none', target_version: release.version });
        this.set({ phase: 'available', release, percent: 0 });
      } else {
        this.track('vrn_update_check', { trigger, result: 'up_to_date', error_code: 'none' });
        this.set({ phase: run.shown ? 'upToDate' : before, release: null });
      }
    } catch (error) {
      const code = errorText(error);
      this.track('vrn_update_check', { trigger, result: 'failure', error_code: updateErrorCode(code) });
      if (run.shown) this.set({ phase: 'idle', error: code, errorStep: 'check' });
      else this.set({ phase: before });
    }
  }

  /** A step under way: a check (the quiet one at start-up too), a download or an installation. */
  busy(): boolean {
    return this.checking !== null || this.state.phase === 'checking' || this.state.phase === 'downloading' || this.state.phase === 'installing';
  }

  async download(): Promise<void> {
    const release = this.state.release;
    if (!release || this.busy()) return;
    const target = release.version;
    this.track('vrn_update_started', { target_version: target, entry_point: 'settings' });
    this.track('vrn_update_stage', { target_version: target, stage: 'download', result: 'started', error_code: 'none' });
    this.set({ phase: 'downloading', percent: 0, error: null, errorStep: null });
    let channel: unknown;
    try {
      channel = this.makeChannel((message) => {
        const p = message as UpdateProgress;
        if (p && typeof p.downloaded === 'number' && this.state.phase === 'downloading') this.set({ percent: progressPercent(p) });
      });
      await this.invoke('download_product_update', { onProgress: channel });
      this.track('vrn_update_stage', { target_version: target, stage: 'download', result: 'completed', error_code: 'none' });
      this.set({ phase: 'downloaded', percent: 100 });
    } catch (error) {
      const code = errorText(error);
      this.track('vrn_update_stage', { target_version: target, stage: 'download', result: 'failure', error_code: updateErrorCode(code) });
      this.track('vrn_update_failed', { target_version: target, stage: 'download', error_code: updateErrorCode(code) });
      this.set({ phase: 'available', percent: 0, error: code, errorStep: 'download' });
    }
  }

  async install(): Promise<void> {
    const release = this.state.release;
    if (!release || this.state.phase !== 'downloaded') return;
    const target = release.version;
    this.track('vrn_update_stage', { target_version: target, stage: 'install', result: 'started', error_code: 'none' });
    this.set({ phase: 'installing', error: null, errorStep: null });
    try {
      await this.invoke('install_product_update');
      this.track('vrn_update_stage', { target_version: target, stage: 'install', result: 'completed', error_code: 'none' });
    } catch (error) {
      const code = errorText(error);
      if (INSTALL_REFUSALS.has(code)) {
        // Nothing was taken: the downloaded installer stays for another try.
        this.track('vrn_update_stage', { target_version: target, stage: 'install', result: 'cancelled', error_code: updateErrorCode(code) });
        this.set({ phase: code === 'NO_UPDATE' ? 'available' : 'downloaded', error: code, errorStep: 'install' });
      } else {
        this.track('vrn_update_stage', { target_version: target, stage: 'install', result: 'failure', error_code: updateErrorCode(code) });
        this.track('vrn_update_failed', { target_version: target, stage: 'install', error_code: updateErrorCode(code) });
        // A failed installation has used up the download.
        this.set({ phase: 'available', percent: 0, error: code, errorStep: 'install' });
      }
    }
  }

  openPage(page: 'download' | 'privacy-zh' | 'privacy-en'): Promise<void> {
    return this.invoke<void>('open_product_page', { page }).catch(() => undefined);
  }
}
