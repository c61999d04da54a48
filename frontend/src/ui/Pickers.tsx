// The date and time triggers with their popovers.
import { useCallback, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { addDays, dateKey, dayOfWeek, dayCellName, formatDate, keyToDate, monthGrid, monthName, monthTitle, nextWeekStart, parseTimeInput, weekdayNames, weekStart } from '../lib/dates';
import type { Lang, TextKey } from '../lib/i18n';
import { translate } from '../lib/i18n';
import { IconCalendar, IconChevronDown, IconChevronLeft, IconChevronRight, IconClock } from './icons';
import { Popover } from './Popover';

interface DatePickerProps {
  value: string | null;
  today: string;
  lang: Lang;
  onChange: (date: string | null) => void;
}

export function DateTrigger({ value, today, lang, onChange }: DatePickerProps) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLButtonElement>(null);
  const t = (key: TextKey) => translate(lang, key);
  const close = useCallback(() => setOpen(false), []);
  return (
    <>
      <button ref={ref} type="button" class="merl-date-trigger" aria-expanded={open ? 'true' : 'false'} aria-haspopup="dialog" onClick={() => setOpen(!open)} data-testid="date-trigger">
        <IconCalendar size={14} />
        <span>{value ? formatDate(value, today, lang) : t('noDate')}</span>
        <IconChevronDown size={12} />
      </button>
      {open && (
        <Popover anchor={ref.current} className="merl-date-popover" label={t('pickDate')} onClose={close}>
          <DatePicker
            value={value}
            today={today}
            lang={lang}
            onChange={(date) => {
              onChange(date);
              setOpen(false);
              ref.current?.focus();
            }}
          />
        </Popover>
      )}
    </>
  );
}

export function DatePicker({ value, today, lang, onChange }: DatePickerProps) {
  const t = (key: TextKey) => translate(lang, key);
  const start = keyToDate(value ?? today);
  const [year, setYear] = useState(start.getFullYear());
  const [month, setMonth] = useState(start.getMonth());
  const shift = (delta: number) => {
    const d = new Date(year, month + delta, 1);
    setYear(d.getFullYear());
    setMonth(d.getMonth());
  };
  // The grid is one Tab stop; arrow keys move the focus between its days.
  const firstDay = weekStart(lang);
  const grid = monthGrid(year, month, firstDay);
  const gridRef = useRef<HTMLDivElement>(null);
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const inMonth = (key: string | null) => key !== null && grid.some((d) => d.key === key && !d.outside);
  const tabStop = focusKey && grid.some((d) => d.key === focusKey) ? focusKey : inMonth(value) ? value : inMonth(today) ? today : grid.find((d) => !d.outside)!.key;
  // Opened, the keyboard starts on the chosen day (else today): the grid is what a date picker is for.
  useLayoutEffect(() => {
    gridRef.current?.querySelector<HTMLElement>(`[data-date="${tabStop}"]`)?.focus({ preventScroll: true });
  }, []);
  // Before the next key can arrive, so that a quick run of arrows moves from where the last one went.
  useLayoutEffect(() => {
    if (focusKey) gridRef.current?.querySelector<HTMLElement>(`[data-date="${focusKey}"]`)?.focus();
  }, [focusKey, year, month]);
  const moveFocus = (e: KeyboardEvent) => {
    const from = (e.target as HTMLElement).dataset.date;
    if (!from) return;
    const weekday = dayOfWeek(from, firstDay);
    const d = keyToDate(from);
    const target =
      e.key === 'ArrowLeft' ? addDays(from, -1)
      : e.key === 'ArrowRight' ? addDays(from, 1)
      : e.key === 'ArrowUp' ? addDays(from, -7)
      : e.key === 'ArrowDown' ? addDays(from, 7)
      : e.key === 'Home' ? addDays(from, -weekday)
      : e.key === 'End' ? addDays(from, 6 - weekday)
      : e.key === 'PageUp' || e.key === 'PageDown'
        ? dateKey(new Date(d.getFullYear(), d.getMonth() + (e.key === 'PageUp' ? -1 : 1), Math.min(d.getDate(), 28)))
        : null;
    if (!target) return;
    e.preventDefault();
    // A day of another month shows that month.
    const t = keyToDate(target);
    if (t.getFullYear() !== year || t.getMonth() !== month) {
      setYear(t.getFullYear());
      setMonth(t.getMonth());
    }
    setFocusKey(target);
  };
  const weeks: Array<typeof grid> = [];
  for (let i = 0; i < grid.length; i += 7) weeks.push(grid.slice(i, i + 7));
  const presets: Array<[TextKey, string]> = [
    ['presetToday', today],
    ['presetTomorrow', addDays(today, 1)],
    // The preset names Monday ("下周一", "Next Monday"), whichever day the week starts on.
    ['presetNextWeek', nextWeekStart(today, 1)],
  ];
  const thisYear = keyToDate(today).getFullYear();
  const years: number[] = [];
  for (let y = Math.min(year, thisYear - 5); y <= Math.max(year, thisYear + 10); y++) years.push(y);
  return (
    <>
      <div class="merl-date-presets">
        {presets.map(([key, date]) => (
          <button type="button" key={key} aria-pressed={value === date ? 'true' : 'false'} onClick={() => onChange(date)}>
            {t(key)}
          </button>
        ))}
      </div>
      <div class="merl-date-month">
        <button type="button" aria-label={t('prevMonth')} onClick={() => shift(-1)}>
          <IconChevronLeft size={14} />
        </button>
        <div class="merl-date-month-selectors">
          <select aria-label={t('calendarPickMonth')} value={String(month)} onChange={(e) => setMonth(Number((e.target as HTMLSelectElement).value))}>
            {Array.from({ length: 12 }, (_, m) => (
              <option value={String(m)} key={m}>
                {monthName(m, lang)}
              </option>
            ))}
          </select>
          <select aria-label="year" value={String(year)} onChange={(e) => setYear(Number((e.target as HTMLSelectElement).value))}>
            {years.map((y) => (
              <option value={String(y)} key={y}>
                {lang === 'zh' ? `${y}年` : y}
              </option>
            ))}
          </select>
        </div>
        <button type="button" aria-label={t('nextMonth')} onClick={() => shift(1)}>
          <IconChevronRight size={14} />
        </button>
      </div>
      <div class="merl-date-weekdays">
        {weekdayNames(lang, firstDay).map((name) => (
          <span key={name}>{name}</span>
        ))}
      </div>
      <div ref={gridRef} class="merl-date-grid" role="grid" aria-label={monthTitle(year, month, lang)} onKeyDown={moveFocus} data-testid="date-grid">
        {weeks.map((week) => (
          <div role="row" class="contents" key={week[0].key}>
            {week.map((day) => (
              <span role="gridcell" class="contents" key={day.key}>
                <button
                  type="button"
                  data-date={day.key}
                  data-outside-month={day.outside ? 'true' : undefined}
                  tabIndex={day.key === tabStop ? 0 : -1}
                  aria-label={dayCellName(day.key, today, lang)}
                  aria-current={day.key === today ? 'date' : undefined}
                  aria-pressed={day.key === value ? 'true' : 'false'}
                  onClick={() => onChange(day.key)}
                  onFocus={() => day.key !== focusKey && setFocusKey(day.key)}
                >
                  {day.day}
                </button>
              </span>
            ))}
          </div>
        ))}
      </div>
      <div class="merl-date-footer">
        <button type="button" disabled={!value} onClick={() => onChange(null)}>
          {t('clearDate')}
        </button>
      </div>
    </>
  );
}

const TIME_PRESETS: Array<[TextKey, string]> = [
  ['timeMorning', '09:00'],
  ['timeNoon', '12:00'],
  ['timeAfternoon', '15:00'],
  ['timeEvening', '19:00'],
];

interface TimePickerProps {
  value: string | null;
  lang: Lang;
  onChange: (time: string | null) => void;
  /** A task's due time: Google keeps only its date, and the picker says so. */
  taskDue?: boolean;
}

export function TimeTrigger({ value, lang, onChange, taskDue = false }: TimePickerProps) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLButtonElement>(null);
  const close = useCallback(() => setOpen(false), []);
  return (
    <>
      <button ref={ref} type="button" class="merl-time-trigger" aria-expanded={open ? 'true' : 'false'} aria-haspopup="dialog" onClick={() => setOpen(!open)} data-testid="time-trigger">
        <IconClock size={14} />
        <span>{value ?? translate(lang, 'noTime')}</span>
        <IconChevronDown size={12} />
      </button>
      {open && (
        <Popover anchor={ref.current} className="merl-time-popover" label={translate(lang, 'timeTitle')} onClose={close}>
          <TimePicker
            value={value}
            lang={lang}
            taskDue={taskDue}
            onChange={(time) => {
              onChange(time);
              setOpen(false);
              ref.current?.focus();
            }}
          />
        </Popover>
      )}
    </>
  );
}

export function TimePicker({ value, lang, onChange, taskDue = false }: TimePickerProps) {
  const t = (key: TextKey) => translate(lang, key);
  const [text, setText] = useState(value ?? '');
  const [invalid, setInvalid] = useState(false);
  const apply = () => {
    const parsed = parseTimeInput(text);
    if (!parsed) {
      setInvalid(true);
      return;
    }
    onChange(parsed);
  };
  return (
    <>
      <div class="merl-time-heading">
        <span>{t('timeTitle')}</span>
        <span>{t('timeNote')}</span>
      </div>
      <div class="merl-time-presets">
        {TIME_PRESETS.map(([key, time]) => (
          <button type="button" key={key} aria-pressed={value === time ? 'true' : 'false'} onClick={() => onChange(time)}>
            <span>{t(key)}</span>
            <span>{time}</span>
          </button>
        ))}
      </div>
      <label class="merl-time-input-label" for="merl-time-custom-input">
        {t('timeCustom')}
      </label>
      <div class="merl-time-custom">
        <input
          id="merl-time-custom-input"
          type="text"
          inputMode="numeric"
          placeholder="09:30"
          value={text}
          aria-invalid={invalid ? 'true' : 'false'}
          onInput={(e) => {
            setText((e.target as HTMLInputElement).value);
            setInvalid(false);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              apply();
            }
          }}
        />
        <button type="button" class="merl-time-apply" onClick={apply}>
          {t('timeApply')}
        </button>
      </div>
      {invalid && (
        <div class="merl-time-error" role="alert">
          {t('timeInvalid')}
        </div>
      )}
      {value && (
        <button type="button" class="merl-time-remove" onClick={() => onChange(null)}>
          {t('timeRemove')}
        </button>
      )}
      {taskDue && (
        <p class="merl-time-kept-here" data-testid="due-time-kept-here">
          {t('dueTimeKeptHere')}
        </p>
      )}
    </>
  );
}

