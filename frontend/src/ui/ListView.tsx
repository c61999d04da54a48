// The list view: heading, counters, the new-task row and the task rows.
import { useEffect, useRef, useState } from 'preact/hooks';
import { dueState, formatDue, formatSyncedAt } from '../lib/dates';
import type { AppModel } from '../lib/model';
import { st } from '../lib/surfaceTexts';
import { buildRows, dropTarget, type TaskRow } from '../lib/tasks';
import type { TaskRecord } from '../lib/types';
import { useToday } from './context';
import { moveBy } from './DetailPanel';
import { IconCalendar, IconCheck, IconChevronRight, IconCircle, IconInbox, IconNote, IconPlus, IconSearch } from './icons';

export function EmptyState({ title, text, compact, action }: { title: string; text: string; compact?: boolean; action?: { label: string; run: () => void } }) {
  return (
    <div class={`merl-empty-state${compact ? ' is-compact' : ''}`}>
      <div class="merl-empty-icon">
        <IconInbox size={compact ? 20 : 26} />
      </div>
      <h3>{title}</h3>
      <p>{text}</p>
      {action && (
        <button type="button" onClick={action.run}>
          {action.label}
        </button>
      )}
    </div>
  );
}

export function ListView({ model }: { model: AppModel }) {
  const state = model.state;
  const today = useToday();
  const list = state.snapshot.task_lists.find((l) => l.id === state.listId) ?? null;
  const newTaskRef = useRef<HTMLInputElement>(null);
  const [title, setTitle] = useState('');
  const [dragId, setDragId] = useState<string | null>(null);

  useEffect(() => {
    if (state.newTaskFocus > 0) newTaskRef.current?.focus();
  }, [state.newTaskFocus]);

  if (!list) {
    return (
      <div class="merl-workspace merl-list-workspace">
        <div class="merl-task-column mx-auto">
          <EmptyState title={model.t('emptyNoListTitle')} text={model.t('emptyNoListText')} action={{ label: model.t('syncNow'), run: () => void model.syncNow() }} />
        </div>
      </div>
    );
  }

  const showCompleted = state.settings.showCompletedTasks;
  const rows = buildRows(state.snapshot.tasks, list.id, state.moves, { showCompleted, query: state.query });
  const listTasks = state.snapshot.tasks.filter((t) => t.task_list_id === list.id);
  const open = listTasks.filter((t) => !t.completed);
  const overdue = open.filter((t) => dueState(t.due, today) === 'overdue').length;
  const dueToday = open.filter((t) => dueState(t.due, today) === 'today').length;

  const submit = async (e: Event) => {
    e.preventDefault();
    const text = title.trim();
    if (!text) return;
    setTitle('');
    await model.createTask(list.id, text);
  };

  const onDrop = (target: TaskRecord) => {
    if (!dragId) return;
    const dragged = state.snapshot.tasks.find((t) => t.id === dragId);
    setDragId(null);
    if (!dragged) return;
    const place = dropTarget(state.snapshot.tasks, list.id, state.moves, dragId, target.id);
    if (place) void model.moveTask(dragged, place);
  };

  // Alt+Up and Alt+Down move a task past its neighbour at the same level.
  const step = (row: TaskRow, delta: -1 | 1) => {
    const siblings = rows.filter((r) => r.depth === row.depth && r.task.parent === row.task.parent);
    const neighbour = siblings[siblings.findIndex((r) => r.task.id === row.task.id) + delta];
    if (!neighbour) return;
    const place = dropTarget(state.snapshot.tasks, list.id, state.moves, row.task.id, neighbour.task.id);
    if (place) void model.moveTask(row.task, place);
  };

  let empty: { title: string; text: string } | null = null;
  if (rows.length === 0) {
    if (state.query.trim()) empty = { title: model.t('emptySearchTitle'), text: model.t('emptySearchText') };
    else if (listTasks.length > 0) empty = { title: model.t('emptyDoneTitle'), text: model.t('emptyDoneText') };
    else empty = { title: model.t('emptyListTitle'), text: model.t('emptyListText') };
  }

  return (
    <div class="merl-workspace merl-list-workspace">
      <div class="merl-task-column mx-auto">
        <div class="merl-workspace-heading flex items-end justify-between">
          <div class="min-w-0">
            <div class="merl-eyebrow">{state.query.trim() ? model.t('searchResults', { query: state.query.trim() }) : model.t('eyebrowList')}</div>
            <h1 class="break-words">{list.title}</h1>
            <p class="text-muted">{formatSyncedAt(state.snapshot.last_synced_at, Date.now(), model.lang)}</p>
          </div>
          <button
            type="button"
            class={`merl-completed-filter flex items-center gap-xs rounded px-sm h-8 text-caption shrink-0${showCompleted ? ' merl-filter-active' : ''}`}
            aria-pressed={showCompleted ? 'true' : 'false'}
            onClick={() => void model.setSetting('showCompletedTasks', !showCompleted)}
          >
            <IconCheck size={14} />
            {showCompleted ? model.t('hideCompleted') : model.t('showCompleted')}
          </button>
        </div>
        <div class="merl-task-summary">
          <span class="merl-summary-item">
            <strong>{open.length}</strong>
            {model.t('summaryOpen')}
          </span>
          <span class="merl-summary-item">
            <strong>{listTasks.length - open.length}</strong>
            {model.t('summaryDone')}
          </span>
          <span class="merl-summary-item">
            <strong>{dueToday}</strong>
            {model.t('summaryToday')}
          </span>
          <span class="merl-summary-item">
            <strong>{overdue}</strong>
            {model.t('summaryOverdue')}
          </span>
        </div>
        <form class="merl-new-task flex items-center gap-xs rounded-md pl-sm pr-xs py-xxs mt-lg" onSubmit={submit}>
          <IconPlus size={16} class="text-muted shrink-0" />
          <input
            ref={newTaskRef}
            class="flex-1 min-w-0 h-9 bg-transparent outline-none"
            placeholder={model.t('newTaskPlaceholder')}
            aria-label={model.t('newTaskPlaceholder')}
            value={title}
            onInput={(e) => setTitle((e.target as HTMLInputElement).value)}
            data-testid="new-task-input"
          />
          <button type="submit" class="bg-primary hover:bg-primary-active text-white px-sm font-semibold disabled:opacity-50" disabled={!title.trim()}>
            {model.t('newTaskButton')}
          </button>
        </form>
        {empty ? (
          <EmptyState title={empty.title} text={empty.text} />
        ) : (
          <ul class="space-y-xxs mt-md" aria-label={list.title}>
            {rows.map((row) => (
              <TaskRowView
                key={row.task.id}
                model={model}
                row={row}
                today={today}
                selected={row.task.id === state.selectedTaskId}
                dragging={row.task.id === dragId}
                onDragStart={() => setDragId(row.task.id)}
                onDragEnd={() => setDragId(null)}
                onDrop={() => onDrop(row.task)}
                onStep={(delta) => step(row, delta)}
              />
            ))}
          </ul>
        )}
        {showCompleted && listTasks.length > open.length && (
          <div class="flex justify-end mt-sm">
            <button type="button" class="merl-completed-filter rounded px-sm h-8 text-caption" onClick={() => model.surfaces.open({ kind: 'archive' })} data-testid="list-archive">
              {st(model.lang, 'archiveOpen')}
            </button>
          </div>
        )}
        {state.query.trim() && rows.length === 0 && (
          <div class="flex justify-center text-muted mt-sm">
            <IconSearch size={14} />
          </div>
        )}
      </div>
    </div>
  );
}

interface RowProps {
  model: AppModel;
  row: TaskRow;
  today: string;
  selected: boolean;
  dragging: boolean;
  onDragStart: () => void;
  onDragEnd: () => void;
  onDrop: () => void;
  onStep: (delta: -1 | 1) => void;
}

function TaskRowView({ model, row, today, selected, dragging, onDragStart, onDragEnd, onDrop, onStep }: RowProps) {
  const { task } = row;
  const [over, setOver] = useState(false);
  const state = dueState(task.due, today);
  const dueClass = task.completed ? '' : state === 'overdue' ? 'bg-rose-50 text-rose-700 dark:bg-rose-400/10 dark:text-rose-200' : state === 'today' ? 'bg-blue-50 text-blue-700 dark:bg-blue-400/10 dark:text-blue-200' : '';
  const classes = ['merl-task-row', 'cursor-grab'];
  if (selected) classes.push('is-selected');
  if (task.completed) classes.push('is-completed');
  if (dragging) classes.push('opacity-50');
  if (over) classes.push('ring-2', 'ring-primary/10');
  return (
    <li
      class={classes.join(' ')}
      style={row.depth ? { marginLeft: '32px' } : undefined}
      draggable
      data-task-id={task.id}
      data-depth={row.depth}
      onDragStart={(e) => {
        e.dataTransfer?.setData('text/plain', task.id);
        if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
        onDragStart();
      }}
      onDragEnd={onDragEnd}
      onDragOver={(e) => {
        e.preventDefault();
        setOver(true);
      }}
      onDragLeave={() => setOver(false)}
      onDrop={(e) => {
        e.preventDefault();
        setOver(false);
        onDrop();
      }}
    >
      <button
        type="button"
        class="merl-completion flex items-center justify-center shrink-0 text-muted-soft"
        role="checkbox"
        aria-checked={task.completed ? 'true' : 'false'}
        aria-label={task.completed ? model.t('markIncomplete') : model.t('markComplete')}
        onClick={() => void model.toggleCompleted(task)}
      >
        {task.completed ? (
          <span class="bg-primary text-white rounded-full flex items-center justify-center">
            <IconCheck size={18} stroke-width={2.4} />
          </span>
        ) : (
          <IconCircle size={18} />
        )}
      </button>
      <button
        type="button"
        class="merl-task-open"
        aria-label={`${model.t('openTask')}: ${task.title}`}
        onClick={() => model.selectTask(selected ? null : task.id)}
        onKeyDown={(e) => {
          if ((e.key === ']' || e.key === '[') && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            void moveBy(model, task, e.key === ']' ? 'indent' : 'outdent');
          } else if ((e.key === 'ArrowUp' || e.key === 'ArrowDown') && e.altKey) {
            e.preventDefault();
            onStep(e.key === 'ArrowUp' ? -1 : 1);
          } else if (e.key === 'Escape' && selected) {
            model.selectTask(null);
          }
        }}
      >
        <span class="merl-task-title flex-1 min-w-0">
          <span class={task.completed ? 'line-through' : ''}>{task.title}</span>
          {task.notes && task.notes.trim() && <IconNote size={14} class="merl-task-note" aria-label={model.t('hasNotes')} />}
        </span>
        <span class="merl-task-meta">
          {task.due && parseableDue(task.due) && (
            <span class={`merl-due-label${dueClass ? ' text-caption ' + dueClass : ''}`}>
              <IconCalendar size={12} />
              {formatDue(task.due, today, model.lang)}
            </span>
          )}
        </span>
        <IconChevronRight size={14} class="merl-row-arrow shrink-0" />
      </button>
    </li>
  );
}

function parseableDue(due: string): boolean {
  return due.trim().length > 0;
}
